/*
 * Orders Values and formats them as text. Values of different kinds order by their kind's enum
 * value. Values of one kind order by number, or by bytes for texts and blobs, and slices of values
 * order lexicographically. A decimal is held as a count of millionths and printed with exactly six
 * fraction digits. format_value gives display text, and format_value_debug a kind-tagged form.
 */
#include "storage/value.h"

#include "base/quoted_text.h"

#include <algorithm>
#include <cstring>

namespace zq {

namespace {

// Compares the common prefix bytewise; on a tie the shorter side sorts first, so "ab" sorts before
// "abc". memcmp is skipped when either side is empty.
std::strong_ordering compare_bytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  size_t n = std::min(na, nb);
  if (n > 0) {
    int c = std::memcmp(a, b, n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return na <=> nb;
}

}  // namespace

std::strong_ordering compare_values(const Value& a, const Value& b) {
  // Values of different kinds never compare equal: the kind with the smaller enum value sorts
  // first, whatever the values hold.
  if (a.kind() != b.kind()) return static_cast<int>(a.kind()) <=> static_cast<int>(b.kind());
  switch (a.kind()) {
    case ValueKind::Null:
      return std::strong_ordering::equal;
    case ValueKind::Int:
      return a.as_int() <=> b.as_int();
    case ValueKind::Decimal: {
      i128 x = a.as_decimal(), y = b.as_decimal();
      return x < y   ? std::strong_ordering::less
             : x > y ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
    }
    case ValueKind::Text: {
      const auto& x = a.as_text();
      const auto& y = b.as_text();
      return compare_bytes(reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                           reinterpret_cast<const uint8_t*>(y.data()), y.size());
    }
    case ValueKind::Blob: {
      const auto& x = a.as_blob();
      const auto& y = b.as_blob();
      return compare_bytes(x.data(), x.size(), y.data(), y.size());
    }
  }
  return std::strong_ordering::equal;
}

std::strong_ordering compare_value_slices(std::span<const Value> a, std::span<const Value> b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto c = compare_values(a[i], b[i]);
    if (c != 0) return c;
  }
  // When every shared position is equal, the shorter slice sorts first.
  return a.size() <=> b.size();
}

void append_decimal(std::string& out, i128 millionths) {
  // The magnitude is taken in u128 by unsigned negation, which also handles the most negative i128
  // without signed overflow. For example, -1500000 prints "-1.500000" and 42 prints "0.000042".
  u128 magnitude = static_cast<u128>(millionths);
  if (millionths < 0) {
    out += '-';
    magnitude = static_cast<u128>(0) - magnitude;
  }
  append_u128(out, magnitude / kMillionths);
  out += '.';
  auto fraction = static_cast<unsigned>(magnitude % kMillionths);
  char digits[6];
  // Fills the digits right to left, so the fraction's leading zeros are kept.
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, 6);
}

std::string format_decimal(i128 millionths) {
  std::string out;
  append_decimal(out, millionths);
  return out;
}

std::string format_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return "NULL";
    case ValueKind::Int:
      return std::to_string(v.as_int());
    case ValueKind::Decimal:
      return format_decimal(v.as_decimal());
    case ValueKind::Text:
      // Text is returned raw and unquoted; only the debug form quotes it.
      return v.as_text();
    case ValueKind::Blob:
      return "<blob " + std::to_string(v.as_blob().size()) + " bytes>";
  }
  return {};
}

std::string format_value_debug(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return "Null";
    case ValueKind::Int:
      return "Int(" + std::to_string(v.as_int()) + ")";
    case ValueKind::Decimal:
      return "Decimal(" + format_i128(v.as_decimal()) + ")";
    case ValueKind::Text:
      return "Text(" + quote_text(v.as_text()) + ")";
    case ValueKind::Blob: {
      std::string out = "Blob([";
      const auto& b = v.as_blob();
      for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(b[i]);
      }
      out += "])";
      return out;
    }
  }
  return {};
}

}  // namespace zq
