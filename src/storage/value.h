// Value: one SQL value (a field of a stored row, an index key, a literal, a result cell).
//
// Five variants in a fixed order: Null < Int < Decimal < Text < Blob. The storage order defined
// here (compare_values) compares the variant first and never compares an Int with a Decimal
// numerically; the numeric SQL comparison belongs to predicate evaluation. A Decimal is a
// signed 128-bit count of millionths (1.5 is held as 1500000).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/int128.h"

namespace zq {

inline constexpr int64_t kMillionths = 1000000;

enum class ValueKind : uint8_t { Null = 0, Int = 1, Decimal = 2, Text = 3, Blob = 4 };

class Value;
// The storage order of two values.
std::strong_ordering compare_values(const Value& a, const Value& b);

class Value {
 public:
  struct DecimalTag {};
  using Bytes = std::vector<uint8_t>;

  Value() = default;  // Null
  static Value null() { return Value(); }
  static Value integer(int64_t v) { return Value(Storage(std::in_place_index<1>, v)); }
  static Value decimal(i128 millionths) {
    return Value(Storage(std::in_place_index<2>, DecimalWords::of(millionths)));
  }
  static Value text(std::string s) { return Value(Storage(std::in_place_index<3>, std::move(s))); }
  static Value blob(Bytes b) { return Value(Storage(std::in_place_index<4>, std::move(b))); }

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is_null() const { return data_.index() == 0; }
  bool is_int() const { return data_.index() == 1; }
  bool is_decimal() const { return data_.index() == 2; }
  bool is_text() const { return data_.index() == 3; }
  bool is_blob() const { return data_.index() == 4; }

  // REQUIRES: the value has the named variant.
  int64_t as_int() const { return std::get<1>(data_); }
  i128 as_decimal() const { return std::get<2>(data_).value(); }
  const std::string& as_text() const { return std::get<3>(data_); }
  const Bytes& as_blob() const { return std::get<4>(data_); }
  std::string& mutable_text() { return std::get<3>(data_); }
  Bytes& mutable_blob() { return std::get<4>(data_); }
  // Makes the value the Int `v`, in place when it already is an Int.
  void set_int(int64_t v) {
    if (int64_t* x = std::get_if<1>(&data_)) {
      *x = v;
    } else {
      data_.emplace<1>(v);
    }
  }
  // Makes the value the Text `s`, in its own buffer when it already is a Text. The text is
  // built before the old value goes, so a failed allocation leaves the value as it was.
  void set_text(std::string_view s) {
    if (std::string* x = std::get_if<3>(&data_)) {
      x->assign(s);
    } else {
      std::string text(s);
      data_.emplace<3>(std::move(text));
    }
  }

  // Equality and ordering follow the storage order.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }
  // Two Ints (the usual index key) compare inline; every other pair goes to compare_values.
  friend std::strong_ordering operator<=>(const Value& a, const Value& b) {
    const int64_t* x = std::get_if<1>(&a.data_);
    const int64_t* y = std::get_if<1>(&b.data_);
    if (x != nullptr && y != nullptr) return *x <=> *y;
    return compare_values(a, b);
  }

 private:
  // A Decimal's count held as two 64-bit words, so a Value needs only 8-byte alignment: 40
  // bytes in all where a 16-byte aligned count would make it 48. Every row, key and result
  // cell is a Value, so the smaller size shows in every list of them.
  struct DecimalWords {
    uint64_t low = 0;
    uint64_t high = 0;
    static DecimalWords of(i128 v) {
      const auto u = static_cast<u128>(v);
      return DecimalWords{static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)};
    }
    i128 value() const { return static_cast<i128>((static_cast<u128>(high) << 64) | low); }
    bool operator==(const DecimalWords&) const = default;
  };
  using Storage = std::variant<std::monostate, int64_t, DecimalWords, std::string, Bytes>;
  explicit Value(Storage s) : data_(std::move(s)) {}
  Storage data_;
};

// The storage order of two lists of values (shorter list first on a tie).
std::strong_ordering compare_value_slices(std::span<const Value> a, std::span<const Value> b);

// Display text: NULL, 42, -0.500000, the text itself, "<blob 3 bytes>".
std::string format_value(const Value& v);
// Debug text: Null, Int(5), Decimal(1500000), Text("a\n"), Blob([1, 2, 3]).
std::string format_value_debug(const Value& v);

// The display form of a count of millionths: "-" when negative, integer part, ".", six digits.
std::string format_decimal(i128 millionths);
// Appends format_decimal's text to `out` without a temporary.
void append_decimal(std::string& out, i128 millionths);

}  // namespace zq
