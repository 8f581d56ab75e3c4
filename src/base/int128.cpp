/*
 * Decimal text for 128-bit integers. Digits are produced least significant first into a stack
 * buffer and appended in one call. A negative value is formatted through its unsigned magnitude.
 * Parsing builds an unsigned magnitude and checks it against the signed limit before each digit.
 */
#include "base/int128.h"

namespace zq {

void append_u128(std::string& out, u128 v) {
  char buf[40];
  // Forty bytes hold the 39 digits of the largest u128; digits fill from the end, so pos finishes
  // at the first digit.
  size_t pos = sizeof(buf);
  do {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(buf + pos, sizeof(buf) - pos);
}

std::string format_u128(u128 v) {
  std::string out;
  append_u128(out, v);
  return out;
}

std::string format_i128(i128 v) {
  std::string out;
  if (v < 0) {
    out.push_back('-');
    // Subtracting in unsigned arithmetic gives the magnitude even for kI128Min, whose negation
    // does not fit in i128.
    append_u128(out, static_cast<u128>(0) - static_cast<u128>(v));
    return out;
  }
  append_u128(out, static_cast<u128>(v));
  return out;
}

std::optional<i128> parse_i128(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned; the negative range reaches one further.
  const u128 limit = negative ? static_cast<u128>(kI128Max) + 1 : static_cast<u128>(kI128Max);
  u128 magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Rejects before multiplying whenever magnitude * 10 + digit would exceed limit, so the u128
    // never wraps; leading zeros are accepted.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<i128>(static_cast<u128>(0) - magnitude);
  return static_cast<i128>(magnitude);
}

}  // namespace zq
