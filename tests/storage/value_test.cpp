/*
 * Checks the Value behaviour that storage relies on: a total order that groups by variant before
 * comparing contents, lexicographic order of value slices, the display and debug texts, strict
 * i128 text parsing, and Decimal counts that keep their full 128-bit value and order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "storage/value.h"

namespace zq {
namespace {

// The listed order is the expected one: Null, then Int, Decimal, Text and Blob, with shorter text
// first among equal prefixes.
TEST(Value, StorageOrderPutsVariantFirst) {
  const std::vector<Value> sorted = {
      Value::null(),   Value::integer(-5), Value::integer(3), Value::decimal(-1000000),
      Value::text(""), Value::text("a"),   Value::text("ab"), Value::blob({}),
  };
  // A reversed copy, so the sort has to move elements and the result must match the list exactly.
  std::vector<Value> shuffled(sorted.rbegin(), sorted.rend());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, sorted);
  // Every Int sorts before every Decimal: no numeric comparison across variants.
  EXPECT_LT(Value::integer(5), Value::decimal(1000000));
  // Decimal 1000000 displays as 1.000000, yet it never equals Int 1, because the variants differ.
  EXPECT_NE(Value::integer(1), Value::decimal(1000000));
  // Bytes compare unsigned.
  EXPECT_LT(Value::text("a"), Value::text("\xc3\xa9"));
  EXPECT_LT(Value::blob({0x7f}), Value::blob({0x80}));
}

TEST(Value, SliceOrderPutsShorterPrefixFirst) {
  std::vector<Value> a = {Value::integer(1)};
  std::vector<Value> b = {Value::integer(1), Value::null()};
  std::vector<Value> c = {Value::integer(2)};
  // a is a prefix of b, so it sorts first. b against c is settled by the first element, 1 < 2,
  // whatever the lengths.
  EXPECT_TRUE(std::is_lt(compare_value_slices(a, b)));
  EXPECT_TRUE(std::is_lt(compare_value_slices(b, c)));
  EXPECT_TRUE(std::is_eq(compare_value_slices(b, b)));
}

// A Decimal counts millionths and always shows six fraction digits. -500000 keeps its sign with a
// zero integer part, as "-0.500000". kI128Max splits into integer part ...884 and fraction 105727.
TEST(Value, DisplayTexts) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value::null(), "NULL"},
      {Value::integer(-42), "-42"},
      {Value::decimal(1500000), "1.500000"},
      {Value::decimal(-500000), "-0.500000"},
      {Value::decimal(5), "0.000005"},
      {Value::decimal(0), "0.000000"},
      {Value::decimal(-1), "-0.000001"},
      {Value::decimal(kI128Max), "170141183460469231731687303715884.105727"},
      {Value::decimal(kI128Min), "-170141183460469231731687303715884.105728"},
      {Value::text("héllo"), "héllo"},
      {Value::blob({1, 2, 3}), "<blob 3 bytes>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.text);
}

TEST(Value, DebugTexts) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value::null(), "Null"},
      {Value::integer(5), "Int(5)"},
      {Value::decimal(1500000), "Decimal(1500000)"},
      {Value::text("a\"\\\t\r\n"), "Text(\"a\\\"\\\\\\t\\r\\n\")"},
      {Value::text(std::string("\0\x01\x7f", 3)), "Text(\"\\0\\u{1}\\u{7f}\")"},
      {Value::text("é"), "Text(\"é\")"},
      {Value::blob({1, 2, 3}), "Blob([1, 2, 3])"},
      {Value::blob({}), "Blob([])"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value_debug(c.value), c.text);
}

// kI128Min must parse even though its magnitude is one past kI128Max. The refused list shows that
// no sign but a leading minus, no whitespace and no trailing character is accepted.
TEST(Value, I128TextRoundTripsAtTheExtremes) {
  const i128 values[] = {0, 1, -1, kI128Max, kI128Min, kI128Max - 1, kI128Min + 1};
  for (i128 v : values) {
    auto parsed = parse_i128(format_i128(v));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == v);
  }
  EXPECT_EQ(format_i128(kI128Max), "170141183460469231731687303715884105727");
  EXPECT_EQ(format_i128(kI128Min), "-170141183460469231731687303715884105728");
  // One past either end, and malformed texts, are refused.
  const char* refused[] = {"170141183460469231731687303715884105728",
                           "-170141183460469231731687303715884105729",
                           "",
                           "-",
                           "+1",
                           "1a",
                           " 1"};
  for (const char* text : refused) EXPECT_FALSE(parse_i128(text).has_value()) << text;
}

// A Decimal keeps its count in two 64-bit words: every count comes back whole, and equality and
// order follow the 128-bit counts, across the word boundary and at both extremes.
TEST(Value, DecimalCountsKeepTheir128BitValueAndOrder) {
  const i128 two64 = static_cast<i128>(u128{1} << 64);
  // The counts straddle the 64-bit word boundary. two64 - 1 fills the low word with ones and
  // leaves the high word zero, while two64 is low word zero and high word one.
  std::vector<i128> counts = {0,          1,        -1,        1500000,      -500000,
                              two64 - 1,  two64,    two64 + 1, -two64 - 1,   -two64,
                              -two64 + 1, kI128Max, kI128Min,  kI128Max - 1, kI128Min + 1};
  for (i128 c : counts) {
    const Value v = Value::decimal(c);
    EXPECT_TRUE(v.as_decimal() == c) << format_i128(c);
    // A copy must compare equal to a freshly built Value with the same count.
    EXPECT_EQ(Value(v), Value::decimal(c)) << format_i128(c);
  }
  // All 225 ordered pairs: equality and order must match plain signed i128 comparison, so -two64
  // sorts below two64 - 1 across the words.
  for (i128 a : counts) {
    for (i128 b : counts) {
      EXPECT_EQ(Value::decimal(a) == Value::decimal(b), a == b);
      EXPECT_EQ(Value::decimal(a) < Value::decimal(b), a < b);
    }
  }
}

}  // namespace
}  // namespace zq
