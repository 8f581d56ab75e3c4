/*
 * Pins the building blocks of predicate evaluation: the cross-variant order and equality of
 * values, each comparison operator on NULL, Int pairs and LIKE, LIKE matching by code point, and
 * the exact-then-suffix rule for column names. On top of them it checks three-valued WHERE
 * evaluation over one row, both by name and through columns resolved once, and that evaluation,
 * validation and resolution report the same first bad column. Predicates come from the WHERE of a
 * parsed DELETE, so every case goes through the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/eval/predicate_eval.h"
#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

Value I(int64_t v) {
  return Value::integer(v);
}
// Takes millionths, so D(1000000) is 1 and D(1500000) is 1.5.
Value D(i128 millionths) {
  return Value::decimal(millionths);
}
Value T(std::string s) {
  return Value::text(std::move(s));
}

// The WHERE predicate of "DELETE FROM t WHERE <where>".
Predicate where(const std::string& text) {
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

// Maps a truth to its name so EXPECT_STREQ prints readable values on failure; the trailing return
// covers a value outside the three enumerators.
const char* truth_name(Truth t) {
  switch (t) {
    case Truth::False:
      return "False";
    case Truth::True:
      return "True";
    case Truth::Unknown:
      return "Unknown";
  }
  return "?";
}

TEST(SqlCompareValues, ComparesIntWithDecimalNumericallyAndOtherVariantsByOrder) {
  struct Case {
    Value a;
    Value b;
    int expected;  // -1, 0, 1
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  // Int and Decimal compare as numbers, exactly even at the i64 limit, where max millionths plus
  // or minus one still orders. Across variants NULL sorts below Int, Int below Text and Text below
  // Blob; text and blob compare bytewise and unsigned, so 'Z' < 'a', the two-byte é sorts after
  // 'z' because its first byte is larger, and a proper prefix sorts first.
  const std::vector<Case> cases = {
      {I(1), D(1000000), 0},
      {I(1), D(1000001), -1},
      {I(-1), D(-1000001), 1},
      {D(5000000), I(5), 0},
      {I(max), D(static_cast<i128>(max) * 1000000), 0},
      {I(max), D(static_cast<i128>(max) * 1000000 + 1), -1},
      {I(max), D(static_cast<i128>(max) * 1000000 - 1), 1},
      {I(7), T("a"), -1},
      {Value::null(), I(-5), -1},
      {T("ab"), T("abc"), -1},
      {T("b"), T("abc"), 1},
      {T("Z"), T("a"), -1},
      {T("\xC3\xA9"), T("z"), 1},  // bytes, unsigned
      {Value::blob({1, 2}), Value::blob({1, 2, 0}), -1},
      {T("zzz"), Value::blob({}), -1},
      {Value::null(), Value::null(), 0},
  };
  for (const Case& c : cases) {
    const auto order = sql::compare_values(c.a, c.b);
    // Reduces the order to its sign, so only the direction of compare_values is checked, not its
    // magnitude.
    const int got = order < 0 ? -1 : (order > 0 ? 1 : 0);
    EXPECT_EQ(got, c.expected) << format_value_debug(c.a) << " vs " << format_value_debug(c.b);
  }
}

TEST(SqlValuesEqual, EqualityCrossesOnlyBetweenIntAndDecimal) {
  // Equality crosses only Int and Decimal: an Int never equals a Text of the same digits, nor a
  // Text a Blob of the same bytes, while two NULLs count as equal here and a trailing space makes
  // texts differ.
  EXPECT_TRUE(sql::values_equal(I(1), D(1000000)));
  EXPECT_TRUE(sql::values_equal(D(2000000), I(2)));
  EXPECT_FALSE(sql::values_equal(I(7), T("7")));
  EXPECT_FALSE(sql::values_equal(T("ab"), Value::blob({'a', 'b'})));
  EXPECT_TRUE(sql::values_equal(Value::null(), Value::null()));
  EXPECT_FALSE(sql::values_equal(T("ab"), T("ab ")));
}

TEST(ApplyCompareOp, NullsAreFalseAndLikeNeedsTwoTexts) {
  for (CompareOp op : {CompareOp::Eq, CompareOp::Ne, CompareOp::Lt, CompareOp::Le, CompareOp::Gt,
                       CompareOp::Ge, CompareOp::Like, CompareOp::NotLike}) {
    // A NULL on either side gives false for every operator, Ne and NotLike included, since this
    // function answers only true or false.
    EXPECT_FALSE(apply_compare_op(Value::null(), op, I(1)));
    EXPECT_FALSE(apply_compare_op(I(1), op, Value::null()));
  }
  // LIKE and NOT LIKE need two texts, so an Int on the left makes both false, while Ne between Int
  // 1 and Text '1' is true because the variants differ.
  EXPECT_FALSE(apply_compare_op(I(5), CompareOp::Like, T("5")));
  EXPECT_FALSE(apply_compare_op(I(5), CompareOp::NotLike, T("5")));
  EXPECT_TRUE(apply_compare_op(T("abc"), CompareOp::NotLike, T("x%")));
  EXPECT_TRUE(apply_compare_op(I(1), CompareOp::Le, D(1000000)));
  EXPECT_TRUE(apply_compare_op(I(1), CompareOp::Ne, T("1")));
}

// Two Ints take a shortcut; every operator must agree with the general ordering.
TEST(ApplyCompareOp, IntPairsAgreeWithTheGeneralOrdering) {
  // The limits are included so the pairs cover both signs and the extremes of i64.
  const int64_t ints[] = {INT64_MIN, -1, 0, 1, 7, INT64_MAX};
  const CompareOp ops[] = {CompareOp::Eq, CompareOp::Ne, CompareOp::Lt,
                           CompareOp::Le, CompareOp::Gt, CompareOp::Ge};
  for (const int64_t a : ints) {
    for (const int64_t b : ints) {
      const auto order = sql::compare_values(I(a), I(b));
      // expected[k] lines up with ops[k]: Eq, Ne, Lt, Le, Gt, Ge, each read off the general order.
      const bool expected[] = {order == 0, order != 0, order<0, order <= 0, order> 0, order >= 0};
      for (size_t k = 0; k < std::size(ops); ++k) {
        EXPECT_EQ(apply_compare_op(I(a), ops[k], I(b)), expected[k])
            << a << " op#" << k << " " << b;
      }
      EXPECT_FALSE(apply_compare_op(I(a), CompareOp::Like, I(b)));
      EXPECT_FALSE(apply_compare_op(I(a), CompareOp::NotLike, I(b)));
    }
  }
}

TEST(MatchLike, MatchesWholeTextByCodePoint) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  // The pattern must match the whole text, so abcab fails %abc; _ takes one code point, so the
  // two-byte é matches one _ but not two, and a_b matches across a three-byte character. Matching
  // is case-sensitive, % may match nothing, and a backslash is an ordinary character, so x\_y
  // needs four code points and fails on the three of x_y.
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "%", true},
      {"", "_", false},
      {"abc", "a%c", true},
      {"abc", "A%", false},
      {"%x", "%", true},
      {"50% off", "50%", true},
      {"aXbXc", "%b%c", true},
      {"\xC3\xA9", "_", true},  // one code point, two bytes
      {"\xC3\xA9", "__", false},
      {"a\xE2\x82\xAC"
       "b",
       "a_b", true},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"abc", "%%%", true},
      {"abcabc", "%abc", true},
      {"abcab", "%abc", false},
      {"mississippi", "%iss%ppi", true},
      {"x_y", "x\\_y", false},  // no escape character
      {"a%", "a%%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_like(c.text, c.pattern), c.match) << c.text << " LIKE " << c.pattern;
  }
}

TEST(ResolveColumn, ExactMatchWinsThenUnqualifiedSuffix) {
  const std::vector<std::string> joined = {"a.id", "b.id", "a.name"};
  // Unqualified id matches a.id and b.id by suffix, so it is ambiguous; a.id matches exactly, name
  // reaches a.name as the only suffix match, and matching is case-sensitive.
  EXPECT_EQ(error_text(resolve_column(joined, "id")), "schema error: ambiguous column `id`");
  EXPECT_EQ(resolve_column(joined, "a.id"), 0u);
  EXPECT_EQ(resolve_column(joined, "name"), 2u);
  EXPECT_EQ(error_text(resolve_column(joined, "c.id")), "schema error: no column `c.id`");
  EXPECT_EQ(error_text(resolve_column(joined, "ID")), "schema error: no column `ID`");
  // A qualified name is never matched by suffix.
  EXPECT_EQ(error_text(resolve_column(std::vector<std::string>{"x.a.b"}, "a.b")),
            "schema error: no column `a.b`");

  const std::vector<std::string> mixed = {"id", "x.id"};
  // An exact match excludes suffix matches: id picks index 0 over x.id, and find_column_matches
  // returns the exact one alone.
  EXPECT_EQ(resolve_column(mixed, "id"), 0u);
  EXPECT_EQ(find_column_matches(mixed, "id"), std::vector<size_t>{0});
  EXPECT_EQ(find_column_matches(joined, "id"), (std::vector<size_t>{0, 1}));

  const std::vector<std::string> twice = {"a", "a"};
  // Two equal names are ambiguous even though both match exactly.
  EXPECT_EQ(error_text(resolve_column(twice, "a")), "schema error: ambiguous column `a`");
}

TEST(EvalPredicate, ThreeValuedLogicOverOneRow) {
  const std::vector<std::string> columns = {"n", "s", "z"};
  const std::vector<Value> row = {I(2), T("abc"), Value::null()};
  struct Case {
    const char* where;
    Truth expected;
  };
  // In the last case s = 'abc' is True, z = 1 is Unknown and n BETWEEN 3 AND 4 is False, so the
  // inner OR is Unknown, True AND Unknown is Unknown, and Unknown OR False (z IS NOT NULL) stays
  // Unknown. Reversed BETWEEN bounds are not swapped, and n IN (1, NULL) is Unknown because no
  // member matches and one is NULL.
  const std::vector<Case> cases = {
      {"n = 2", Truth::True},
      {"n = 2.0", Truth::True},
      {"n <> 2", Truth::False},
      {"z = 1", Truth::Unknown},
      {"n = NULL", Truth::Unknown},
      {"n <> NULL", Truth::Unknown},
      {"z IS NULL", Truth::True},
      {"z IS NOT NULL", Truth::False},
      {"n IS NULL", Truth::False},
      {"n IN (1, NULL)", Truth::Unknown},
      {"n IN (2, NULL)", Truth::True},
      {"n NOT IN (1, NULL)", Truth::Unknown},
      {"n NOT IN (1, 3)", Truth::True},
      {"n NOT IN (2)", Truth::False},
      {"z IN (1)", Truth::Unknown},
      {"n BETWEEN 7 AND 3", Truth::False},
      {"n NOT BETWEEN 7 AND 3", Truth::True},
      {"n BETWEEN NULL AND 9", Truth::Unknown},
      {"n BETWEEN 2 AND 2", Truth::True},
      {"n BETWEEN 1.5 AND 2.5", Truth::True},
      {"z BETWEEN 1 AND 2", Truth::Unknown},
      {"s LIKE 'a%'", Truth::True},
      {"s NOT LIKE 'a%'", Truth::False},
      {"n LIKE '2'", Truth::False},
      {"z LIKE '%'", Truth::Unknown},
      {"z = 1 OR n = 2", Truth::True},
      {"z = 1 AND n = 3", Truth::False},
      {"z = 1 AND n = 2", Truth::Unknown},
      {"z = 1 OR n = 3", Truth::Unknown},
      {"n = 3 OR s = 'abc'", Truth::True},
      {"n = 2 AND s = 'abc'", Truth::True},
      {"(z IS NULL OR n = 3) AND (s LIKE '%c' AND n IN (2, 5))", Truth::True},
      {"(s = 'abc' AND (z = 1 OR n BETWEEN 3 AND 4)) OR z IS NOT NULL", Truth::Unknown},
  };
  for (const Case& c : cases) {
    const Predicate predicate = where(c.where);
    const auto got = eval_predicate(predicate, columns, row);
    ASSERT_TRUE(got) << c.where << ": " << format_error(got.error());
    EXPECT_STREQ(truth_name(*got), truth_name(c.expected)) << c.where;
    // Columns resolved once for a scan give the same truth.
    const auto positions = resolve_predicate_columns(columns, predicate);
    ASSERT_TRUE(positions) << c.where;
    EXPECT_STREQ(truth_name(eval_bound_predicate(predicate, *positions, row)),
                 truth_name(c.expected))
        << c.where;
  }
}

TEST(EvalPredicate, ResolvesEveryLeafEvenWhenTheLeftSideDecides) {
  const std::vector<std::string> columns = {"a"};
  const std::vector<Value> row = {I(1)};
  // Evaluation by name resolves every leaf, so b is reported even though a = 2 already makes the
  // AND False and a = 1 the OR True.
  EXPECT_EQ(error_text(eval_predicate(where("a = 2 AND b = 1"), columns, row)),
            "schema error: no column `b`");
  EXPECT_EQ(error_text(eval_predicate(where("a = 1 OR b = 1"), columns, row)),
            "schema error: no column `b`");
  // Validation walks left before right and stops at the first failure.
  EXPECT_EQ(error_text(validate_predicate_columns(columns, where("c = 1 OR (a = 1 AND b = 2)"))),
            "schema error: no column `c`");
  EXPECT_EQ(error_text(validate_predicate_columns(columns, where("a = 1 OR (a = 1 AND b = 2)"))),
            "schema error: no column `b`");
  EXPECT_TRUE(validate_predicate_columns(columns, where("a = 1 OR a IS NULL")));
  // Resolving once for a scan reports the same first failure.
  EXPECT_EQ(error_text(resolve_predicate_columns(columns, where("c = 1 OR (a = 1 AND b = 2)"))),
            "schema error: no column `c`");
  EXPECT_EQ(error_text(resolve_predicate_columns(columns, where("a = 1 OR (a = 1 AND b = 2)"))),
            "schema error: no column `b`");
}

TEST(EvalPredicate, JoinedRelationsResolveQualifiedAndUnqualifiedNames) {
  // b.id matches exactly and label reaches b.label by suffix, while bare id matches both a.id and
  // b.id.
  const std::vector<std::string> columns = {"a.id", "b.id", "b.label"};
  const std::vector<Value> row = {I(1), I(2), T("x")};
  EXPECT_EQ(eval_predicate(where("b.id = 2 AND label = 'x'"), columns, row), Truth::True);
  EXPECT_EQ(error_text(eval_predicate(where("id = 1"), columns, row)),
            "schema error: ambiguous column `id`");
}

}  // namespace
}  // namespace zq
