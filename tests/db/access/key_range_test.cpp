/*
 * Checks the key ranges that index lookups are built from. comparison_key_ranges is compared with
 * apply_compare_op over a grid of keys and literals of every kind, including the extremes of Int
 * and Decimal. intersect_key_ranges is checked on hand-made cases in both argument orders.
 * collect_index_ranges is checked for which conjuncts of a WHERE contribute a column. The local
 * helpers decide whether a key lies within a range's bounds using compare_values, the same
 * ordering the ranges are built in.
 */
#include "db/access/key_range.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "db/eval/predicate_eval.h"
#include "support/database_fixture.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::D;
using testing::I;
using testing::N;
using testing::T;
using testing::where;

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Unbounded accepts every key, Included needs the key at or above the bound, Excluded strictly
// above; the final return is reached only for a kind outside the enum.
bool above_lower(const Value& key, const KeyBound& b) {
  switch (b.kind) {
    case KeyBound::Kind::Unbounded:
      return true;
    case KeyBound::Kind::Included:
      return compare_values(key, b.value) >= 0;
    case KeyBound::Kind::Excluded:
      return compare_values(key, b.value) > 0;
  }
  return false;
}

bool below_upper(const Value& key, const KeyBound& b) {
  switch (b.kind) {
    case KeyBound::Kind::Unbounded:
      return true;
    case KeyBound::Kind::Included:
      return compare_values(key, b.value) <= 0;
    case KeyBound::Kind::Excluded:
      return compare_values(key, b.value) < 0;
  }
  return false;
}

// A key is in the range only when it passes both the lower and the upper bound.
bool in_range(const Value& key, const KeyRange& r) {
  return above_lower(key, r.lower) && below_upper(key, r.upper);
}

Value B(std::vector<uint8_t> bytes) {
  return Value::blob(std::move(bytes));
}

// Every key a comparison can be true for lies in exactly one of its ranges, and no other key
// lies in any: checked against the comparison itself over keys of every variant, around every
// boundary the ranges are built from.
TEST(KeyRanges, HoldExactlyTheKeysTheComparisonAccepts) {
  // The whole number one above kI64Max, as a Decimal: a whole value that has no Int twin.
  const i128 whole_beyond_int = (i128{kI64Max} + 1) * kMillionths;
  // The keys sit on both sides of every literal below, including 4.999999 just under 5, the Int
  // extremes and an empty text and blob.
  const std::vector<Value> keys = {
      N(),          I(kI64Min),  I(-6),       I(-5),       I(0),
      I(5),         I(6),        I(kI64Max),  D(kI128Min), D(-5'500000),
      D(-5'000000), D(4'999999), D(5'000000), D(5'500000), D(whole_beyond_int),
      D(kI128Max),  T(""),       T("a"),      T("m"),      T("mm"),
      T("z"),       B({}),       B({1}),      B({2, 0})};
  const std::vector<Value> literals = {
      N(),         I(5),         I(-5),       I(kI64Min), I(kI64Max),
      D(5'500000), D(-5'500000), D(5'000000), D(0),       D(whole_beyond_int),
      D(kI128Max), D(kI128Min),  T("m"),      T(""),      B({1}),
      B({})};
  const CompareOp ops[] = {CompareOp::Eq, CompareOp::Lt, CompareOp::Le, CompareOp::Gt,
                           CompareOp::Ge};
  for (const Value& literal : literals) {
    for (const CompareOp op : ops) {
      // One comparison can give several ranges, such as one for an Int and one for its Decimal
      // twin.
      const auto ranges = comparison_key_ranges(op, literal);
      ASSERT_TRUE(ranges.has_value());
      for (const KeyRange& r : *ranges) EXPECT_FALSE(key_range_empty(r));
      for (const Value& key : keys) {
        int covering = 0;
        // Counting the covering ranges, rather than testing for any, also catches two ranges that
        // overlap on a key.
        for (const KeyRange& r : *ranges) covering += in_range(key, r) ? 1 : 0;
        const bool expected = apply_compare_op(key, op, literal);
        EXPECT_EQ(covering, expected ? 1 : 0)
            << format_value_debug(key) << " " << compare_op_name(op) << " "
            << format_value_debug(literal);
      }
    }
    // Inequality and the LIKE forms give no ranges for any literal, NULL included.
    for (const CompareOp op : {CompareOp::Ne, CompareOp::Like, CompareOp::NotLike}) {
      EXPECT_FALSE(comparison_key_ranges(op, literal).has_value()) << compare_op_name(op);
    }
  }
}

TEST(KeyRanges, IntersectionKeepsTheTighterBoundAndDropsEmptyResults) {
  const auto inc = KeyBound::included;
  const auto exc = KeyBound::excluded;
  const KeyBound any = KeyBound::unbounded();
  struct Case {
    KeyRange a;
    KeyRange b;
    std::optional<KeyRange> expected;
  };
  // Bounds that meet inclusively leave the single-point range at 5; an inclusive bound meeting an
  // exclusive one at 5, or crossed bounds, leave nothing.
  const Case cases[] = {
      {{inc(I(1)), any}, {any, inc(I(9))}, KeyRange{inc(I(1)), inc(I(9))}},
      {{inc(I(1)), inc(I(9))}, {exc(I(1)), exc(I(9))}, KeyRange{exc(I(1)), exc(I(9))}},
      {{inc(I(5)), any}, {any, exc(I(5))}, std::nullopt},
      {{inc(I(5)), any}, {any, inc(I(5))}, KeyRange{inc(I(5)), inc(I(5))}},
      {{inc(I(10)), any}, {any, inc(I(1))}, std::nullopt},
      // Storage order: every Int lies below every Decimal.
      {{inc(I(100)), any}, {any, inc(D(1))}, KeyRange{inc(I(100)), inc(D(1))}},
      {{any, any}, {any, any}, KeyRange{any, any}},
  };
  for (const Case& c : cases) {
    // Each case is run in both orders, so the result must not depend on which range comes first.
    EXPECT_EQ(intersect_key_ranges(c.a, c.b), c.expected);
    EXPECT_EQ(intersect_key_ranges(c.b, c.a), c.expected);
  }
}

TEST(KeyRanges, CollectionFollowsOnlyTheAndChain) {
  struct Case {
    const char* where;
    std::vector<std::string> columns;  // the columns contributing, in order
  };
  const Case cases[] = {
      {"a = 1", {"a"}},
      {"a > 1 AND (b < 2 AND c BETWEEN 1 AND 3)", {"a", "b", "c"}},
      {"(a = 1 OR b = 2) AND c = 3", {"c"}},
      {"a = 1 OR a = 2", {}},
      {"a IN (1, 2) AND b IS NULL AND c NOT BETWEEN 1 AND 2", {}},
      {"a <> 1 AND b LIKE 'x%' AND c NOT LIKE 'y'", {}},
      {"t.a = 1", {"t.a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> columns;
    for (const ColumnKeyRanges& entry : collect_index_ranges(where(c.where))) {
      columns.push_back(entry.column);
    }
    EXPECT_EQ(columns, c.columns) << c.where;
  }
  // A BETWEEN whose bounds cross, or a comparison with NULL, constrains to nothing.
  for (const char* text : {"a BETWEEN 10 AND 1", "a = NULL", "a BETWEEN NULL AND 5"}) {
    const auto collected = collect_index_ranges(where(text));
    // The column still gets an entry, holding no ranges, rather than being left out of the result.
    ASSERT_EQ(collected.size(), 1u) << text;
    EXPECT_TRUE(collected[0].ranges.empty()) << text;
  }
}

}  // namespace
}  // namespace zq
