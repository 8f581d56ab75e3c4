/*
 * Checks scalar expression evaluation against one fixed five-name relation with table-driven
 * cases: each case parses an expression, evaluates it over a row, and compares either the value or
 * the display text of the error. The tables cover function results and their variants, NULL
 * passing through functions, refused variants and overflows, CASE evaluating only what it reaches,
 * the row left unchanged, and the labels expressions display under.
 */
#include "db/eval/scalar_eval.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/select/select_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::B;
using testing::D;
using testing::error_text;
using testing::I;
using testing::N;
using testing::parse_scalar;
using testing::T;

// The relation every case is evaluated against.
const std::vector<std::string> kNames = {"x", "name", "b", "a.id", "b.id"};

// One row of a table: expected is compared only when error is empty; otherwise only the error text
// is checked.
struct Case {
  std::string expr;
  std::vector<Value> row;  // x, name, b, a.id, b.id
  Value expected;
  std::string error;  // display text, empty when the expression succeeds
};

// Builds a row over kNames with a.id fixed at 1 and b.id at 2; name defaults to 'n' and b to a
// three-byte blob.
std::vector<Value> row_with(Value x, Value name = T("n"), Value b = B({1, 2, 3})) {
  return {std::move(x), std::move(name), std::move(b), I(1), I(2)};
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const ScalarExpr expr = parse_scalar(c.expr);
    const Result<Value> got = eval_scalar_expr(expr, kNames, c.row);
    if (c.error.empty()) {
      // ASSERT stops the whole table at the first unexpected error, since there is no value to
      // compare.
      ASSERT_TRUE(got.has_value()) << c.expr << ": " << error_text(got);
      EXPECT_EQ(*got, c.expected) << c.expr << " gave " << format_value_debug(*got);
    } else {
      EXPECT_EQ(error_text(got), c.error) << c.expr;
    }
  }
}

TEST(ScalarEval, FunctionsComputeTheirValuesAndKeepVariants) {
  const int64_t min_int = std::numeric_limits<int64_t>::min();
  // LENGTH counts code points for text, so the é in héllo counts once, and bytes for a blob. UPPER
  // and LOWER map whole characters, so ß becomes SS and a final capital sigma becomes the final
  // small form. TRIM strips Unicode spaces at both ends, the ideographic space and line separators
  // included, and keeps the inner double space. COALESCE stops at 2 and never evaluates ABS('x'),
  // which would fail.
  run_cases({
      {"LENGTH('h\u00E9llo')", row_with(N()), I(5), ""},
      {"LENGTH('')", row_with(N()), I(0), ""},
      {"LENGTH(b)", row_with(N()), I(3), ""},
      {"ABS(-5)", row_with(N()), I(5), ""},
      {"ABS(-1.5)", row_with(N()), D(1500000), ""},
      {"ABS(x)", row_with(D(-7)), D(7), ""},
      {"ABS(x)", row_with(I(min_int + 1)), I(std::numeric_limits<int64_t>::max()), ""},
      {"UPPER(name)", row_with(N(), T("stra\u00DFe")), T("STRASSE"), ""},
      {"LOWER(name)", row_with(N(), T("\u039F\u0394\u039F\u03A3")), T("\u03BF\u03B4\u03BF\u03C2"),
       ""},
      {"LOWER(name)", row_with(N(), T("MiXeD")), T("mixed"), ""},
      {"TRIM(name)", row_with(N(), T("\u3000\t a  b \t\u3000")), T("a  b"), ""},
      {"TRIM(name)", row_with(N(), T(" \u00A0\u2028\u0085\v\f\r\n")), T(""), ""},
      {"UPPER(TRIM(name))", row_with(N(), T("  ab ")), T("AB"), ""},
      {"NULLIF(1, 1.000000)", row_with(N()), N(), ""},
      {"NULLIF(1, 2)", row_with(N()), I(1), ""},
      {"NULLIF(1, NULL)", row_with(N()), I(1), ""},
      {"NULLIF(NULL, NULL)", row_with(N()), N(), ""},
      {"NULLIF(x, 'x')", row_with(T("x")), N(), ""},
      {"COALESCE(NULL, NULL)", row_with(N()), N(), ""},
      {"COALESCE(NULL, 2, ABS('x'))", row_with(N()), I(2), ""},
      {"COALESCE(x, name)", row_with(N(), T("fallback")), T("fallback"), ""},
      {"a.id", row_with(N()), I(1), ""},
  });
}

TEST(ScalarEval, NullArgumentGivesNullWithoutTypeCheck) {
  // LOWER(x) with x NULL gives NULL rather than the text-type error that LOWER(5) gives.
  run_cases({
      {"LOWER(x)", row_with(N()), N(), ""},
      {"UPPER(NULL)", row_with(N()), N(), ""},
      {"TRIM(x)", row_with(N()), N(), ""},
      {"LENGTH(x)", row_with(N()), N(), ""},
      {"ABS(x)", row_with(N()), N(), ""},
  });
}

TEST(ScalarEval, RefusedVariantsAndOverflowsAreSchemaErrors) {
  const int64_t min_int = std::numeric_limits<int64_t>::min();
  // ABS of the most negative i64 or i128 has no positive counterpart, hence the overflow errors;
  // an error in an argument surfaces even when NULLIF's other argument is NULL.
  run_cases({
      {"LOWER(5)", row_with(N()), N(), "schema error: text function expects text, found int"},
      {"UPPER(b)", row_with(N()), N(), "schema error: text function expects text, found blob"},
      {"TRIM(1.5)", row_with(N()), N(), "schema error: text function expects text, found decimal"},
      {"LENGTH(5)", row_with(N()), N(), "schema error: LENGTH expects text or blob, found int"},
      {"LENGTH(x)", row_with(D(1)), N(),
       "schema error: LENGTH expects text or blob, found decimal"},
      {"ABS('x')", row_with(N()), N(), "schema error: ABS expects a numeric value, found text"},
      {"ABS(b)", row_with(N()), N(), "schema error: ABS expects a numeric value, found blob"},
      {"ABS(x)", row_with(I(min_int)), N(), "schema error: ABS overflowed i64"},
      {"ABS(x)", row_with(D(kI128Min)), N(), "schema error: ABS overflowed decimal"},
      {"NULLIF(ABS('x'), NULL)", row_with(N()), N(),
       "schema error: ABS expects a numeric value, found text"},
      {"UPPER(nosuch)", row_with(N()), N(), "schema error: no column `nosuch`"},
      {"id", row_with(N()), N(), "schema error: ambiguous column `id`"},
  });
}

TEST(ScalarEval, CaseTakesFirstTrueBranchAndEvaluatesNothingElse) {
  const std::string guarded = "CASE WHEN x IS NULL THEN 1 ELSE ABS('x') END";
  // x = NULL is Unknown, never True, so the ELSE is taken whatever x holds, and a CASE with no
  // ELSE and no true branch gives NULL. Columns are resolved only in branches reached: nosuch is
  // never looked up when x > 0 decides first, but fails once its WHEN is evaluated.
  run_cases({
      {"CASE WHEN x = NULL THEN 1 ELSE 2 END", row_with(N()), I(2), ""},
      {"CASE WHEN x = NULL THEN 1 ELSE 2 END", row_with(I(5)), I(2), ""},
      {"CASE WHEN x > 1 THEN 'big' WHEN x > 0 THEN 'small' END", row_with(I(1)), T("small"), ""},
      {"CASE WHEN x > 1 THEN 'big' WHEN x > 0 THEN 'small' END", row_with(I(0)), N(), ""},
      {"CASE WHEN x > 1 THEN 'big' WHEN x > 0 THEN 'small' END", row_with(N()), N(), ""},
      {"CASE WHEN x > 0 THEN 1 WHEN nosuch = 1 THEN 2 END", row_with(I(1)), I(1), ""},
      {"CASE WHEN x > 0 THEN 1 WHEN nosuch = 1 THEN 2 END", row_with(I(0)), N(),
       "schema error: no column `nosuch`"},
      {"CASE WHEN x = 1 THEN x ELSE name END", row_with(I(1)), I(1), ""},
      {"CASE WHEN x = 1 THEN x ELSE name END", row_with(I(2), T("t")), T("t"), ""},
      {guarded, row_with(N()), I(1), ""},
      {guarded, row_with(I(3)), N(), "schema error: ABS expects a numeric value, found text"},
  });
}

TEST(ScalarEval, ResultIsACopyAndTheRowStaysUnchanged) {
  // TRIM's result is checked against the saved copy of the row to show evaluation returned a new
  // value and left the cell as it was.
  const std::vector<Value> row = row_with(N(), T("  keep  "));
  const std::vector<Value> before = row;
  const Result<Value> got = eval_scalar_expr(parse_scalar("TRIM(name)"), kNames, row);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, T("keep"));
  EXPECT_EQ(row, before);
}

TEST(ScalarExprLabel, LabelsFollowTheDisplayRules) {
  struct LabelCase {
    std::string expr;
    std::string label;
  };
  // Labels lowercase function names, join arguments with a comma and no space, drop text quotes,
  // show decimals with six fraction digits, keep column names as written, and reduce any CASE to
  // case.
  const std::vector<LabelCase> cases = {
      {"COALESCE(a, 'x')", "coalesce(a,x)"},
      {"1.5", "1.500000"},
      {"-2", "-2"},
      {"NULL", "NULL"},
      {"'text'", "text"},
      {"CASE WHEN a = 1 THEN 2 END", "case"},
      {"upper(trim(name))", "upper(trim(name))"},
      {"NULLIF(t.a, CASE WHEN a = 1 THEN 2 END)", "nullif(t.a,case)"},
      {"LENGTH(LOWER(ABS(x)))", "length(lower(abs(x)))"},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(scalar_expr_label(parse_scalar(c.expr)), c.label) << c.expr;
  }
}

}  // namespace
}  // namespace zq
