#include "json/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/fault.h"

namespace zq {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// For a valid number text whose value lies outside a floating-point range: whether its magnitude
// is at least 1 (an overflow) rather than below 1 (an underflow). Works on the digits alone, so a
// huge exponent or a long run of zeros costs nothing extra.
bool magnitude_at_least_one(std::string_view t) {
  constexpr int64_t kExponentCap = int64_t{1} << 50;
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const size_t int_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const size_t int_len = i - int_start;

  bool found = false;
  int64_t order = 0;  // decimal order of the first nonzero digit, before the exponent
  for (size_t j = 0; j < int_len && !found; ++j) {
    if (t[int_start + j] != '0') {
      order = static_cast<int64_t>(int_len - 1 - j);
      found = true;
    }
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t frac_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    for (size_t j = 0; frac_start + j < i && !found; ++j) {
      if (t[frac_start + j] != '0') {
        order = -static_cast<int64_t>(j + 1);
        found = true;
      }
    }
  }
  if (!found) return false;  // zero
  int64_t exponent = 0;
  bool negative_exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative_exponent = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      exponent = std::min(exponent * 10 + (t[i] - '0'), kExponentCap);
    }
  }
  return order + (negative_exponent ? -exponent : exponent) >= 0;
}

template <typename T>
T parse_floating(std::string_view text, bool& overflow) {
  overflow = false;
  T value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  ZQ_INVARIANT(ptr == text.data() + text.size() || ec != std::errc(),
               "a validated JSON number converts completely");
  if (ec == std::errc()) return value;
  ZQ_INVARIANT(ec == std::errc::result_out_of_range, "a validated JSON number converts");
  const bool negative = !text.empty() && text[0] == '-';
  if (magnitude_at_least_one(text)) {
    overflow = true;
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  }
  return negative ? -T(0) : T(0);
}

}  // namespace

double json_number_to_double(std::string_view text, bool& overflow) {
  double v = parse_floating<double>(text, overflow);
  return overflow ? 0.0 : v;
}

float json_number_to_float(std::string_view text) {
  bool overflow = false;
  return parse_floating<float>(text, overflow);
}

void append_json_double(std::string& out, double value) {
  ZQ_INVARIANT(std::isfinite(value), "only finite doubles have a JSON text");
  // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
  ZQ_INVARIANT(res.ec == std::errc(), "shortest double text fits its buffer");
  const char* p = sci;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // 'e'
  bool negative_exponent = *p == '-';
  ++p;
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (n == 1 && digits[0] == '0') {  // zero
    out += "0.0";
    return;
  }
  // The value is 0.d1d2...dn * 10^kk, so 10^(kk-1) <= |value| < 10^kk.
  const int kk = exponent + 1;
  if (kk >= n && kk <= 16) {  // integral: digits, zeros, ".0"
    out.append(digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {  // point inside the digits
    out.append(digits, static_cast<size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<size_t>(n - kk));
  } else if (kk > -5 && kk <= 0) {  // 0.000ddd
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, static_cast<size_t>(n));
  } else {  // exponent notation
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out += 'e';
    char exp_text[8];
    auto er = std::to_chars(exp_text, exp_text + sizeof(exp_text), kk - 1);
    out.append(exp_text, er.ptr);
  }
}

std::string format_json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

}  // namespace zq
