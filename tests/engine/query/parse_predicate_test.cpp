/*
 * Checks how WHERE predicates and scalar SELECT expressions parse and render through describe. It
 * also checks two size limits: a 256-node predicate budget shared by all predicates in a
 * statement, and a 64-level nesting limit on scalar expressions. The helpers where and item embed
 * a fragment in a fixed statement and pull the parsed tree back out. Error offsets for fragments
 * are therefore shifted by the prefix length: 20 for `DELETE FROM t WHERE ` and 7 for `SELECT `.
 * Budget tests build long predicates with repeat_join and find the failing token by counting back
 * from the end of the SQL.
 */
#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::describe;
using test::parse_error;
using test::parse_ok;
using test::repeat_join;

// The WHERE predicate of `DELETE FROM t WHERE <where>`, rendered.
std::string where(const std::string& text) {
  Statement s = parse_ok("DELETE FROM t WHERE " + text);
  const auto* del = s.get_if<Statement::Delete>();
  // A non-Delete result renders as a marker string, so a wrong statement kind fails the comparison
  // instead of dereferencing null.
  return del ? describe(del->predicate) : "<no delete>";
}

// AND binds tighter than OR, chains of one connective nest to the left, and redundant parentheses
// leave no node. The AND inside BETWEEN belongs to BETWEEN, so `x BETWEEN 1 AND 5 AND y = 2` has
// one And. Decimals are scaled by one million (2.5 becomes 2500000). `= NULL` stays an Eq
// comparison rather than IsNull, and quoted or bracketed keywords serve as column names.
TEST(ParsePredicate, TreeShapes) {
  struct Case {
    const char* where;
    const char* tree;
  };
  const Case cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "Or(a Eq Int(1), And(b Eq Int(2), c Eq Int(3)))"},
      {"(a = 1 OR b = 2) AND c = 3", "And(Or(a Eq Int(1), b Eq Int(2)), c Eq Int(3))"},
      {"a = 1 OR b = 2 OR c = 3", "Or(Or(a Eq Int(1), b Eq Int(2)), c Eq Int(3))"},
      {"((a = 1))", "a Eq Int(1)"},
      {"a != 1 AND b <> 2 AND c < 3 AND d <= 4 AND e > 5 AND f >= 6",
       "And(And(And(And(And(a Ne Int(1), b Ne Int(2)), c Lt Int(3)), d Le Int(4)), e Gt Int(5)), "
       "f Ge Int(6))"},
      {"x LIKE 'a%'", "x Like Text(\"a%\")"},
      {"x not like 'a%'", "x NotLike Text(\"a%\")"},
      {"x IS NULL", "x IsNull"},
      {"x is not null", "x IsNotNull"},
      {"x IS NOT NULL", "x IsNotNull"},
      {"x IN (1, 'a', NULL, 2.5)", "x In [Int(1), Text(\"a\"), Null, Decimal(2500000)]"},
      {"x NOT IN (1)", "x NotIn [Int(1)]"},
      {"x BETWEEN 1 AND 5 AND y = 2", "And(x Between Int(1)..Int(5), y Eq Int(2))"},
      {"x NOT BETWEEN -1 AND 'z'", "x NotBetween Int(-1)..Text(\"z\")"},
      {"x = -3 AND y < -0.5", "And(x Eq Int(-3), y Lt Decimal(-500000))"},
      {"t.x = NULL", "t.x Eq Null"},
      {"\"and\" = 1 AnD [or] = 2", "And(and Eq Int(1), or Eq Int(2))"},
  };
  for (const auto& c : cases) EXPECT_EQ(where(c.where), c.tree) << c.where;
}

// make_equality_predicate must build the same tree the parser builds for `column = value`, so the
// two compare equal with ==.
TEST(ParsePredicate, MakeEqualityPredicateMatchesTheGrammar) {
  Statement s = parse_ok("DELETE FROM t WHERE a = 7");
  EXPECT_EQ(s.get_if<Statement::Delete>()->predicate,
            make_equality_predicate("a", Value::integer(7)));
}

// A comparison is a column on the left and a literal on the right, and NOT is accepted only before
// IN, BETWEEN or LIKE. A leading NOT is read as a column name, so `NOT x = 1` fails at x, where an
// operator was expected.
TEST(ParsePredicate, Errors) {
  struct Case {
    const char* where;
    uint64_t position;  // within the WHERE text
    const char* message;
  };
  const Case cases[] = {
      {"x NOT = 1", 6, "expected IN, BETWEEN, or LIKE after NOT"},
      {"x NOT", 5, "expected IN, BETWEEN, or LIKE after NOT"},
      {"NOT x = 1", 4, "expected a comparison operator, found Word(\"x\")"},
      {"x IS 5", 5, "expected `null`, found Int(5)"},
      {"x IN (1 2)", 8, "expected `,` or `)`, found Int(2)"},
      {"x IN ()", 6, "expected a value, found RParen"},
      {"x IN 1", 5, "expected LParen, found Int(1)"},
      {"1 = x", 0, "expected identifier, found Int(1)"},
      {"a = b", 4, "expected a value, found Word(\"b\")"},
      {"a == 1", 3, "expected a value, found Eq"},
      {"a", 1, "unexpected end of statement"},
      {"x BETWEEN 1 OR 2", 12, "expected `and`, found Word(\"OR\")"},
      {"(a = 1", 6, "unexpected end of statement"},
      {"(a = 1 b", 7, "expected RParen, found Word(\"b\")"},
  };
  for (const auto& c : cases) {
    std::string sql = std::string("DELETE FROM t WHERE ") + c.where;
    // 20 is the length of `DELETE FROM t WHERE `. For example, `a == 1` errors at 20 + 3, the
    // second `=`, where a value was expected.
    EXPECT_EQ(parse_error(sql), syntax_error_at(sql, 20 + c.position, c.message)) << sql;
  }
}

// Every comparison and every AND or OR is one node, so n terms cost 2n - 1 nodes.
TEST(ParsePredicate, NodeLimitCountsEveryTermAndConnective) {
  const std::string prefix = "DELETE FROM t WHERE ";
  // 128 comparisons joined by AND are 255 nodes.
  EXPECT_EQ(parse_statement(prefix + repeat_join("a = 1", 128, " AND ")).has_value(), true);
  // The 129th comparison fails at its first token (its AND was node 256).
  std::string sql = prefix + repeat_join("a = 1", 129, " AND ");
  // sql.size() - 5 is the start of the last `a = 1`.
  EXPECT_EQ(parse_error(sql), syntax_error_at(sql, sql.size() - 5,
                                              "predicate complexity exceeds the 256-node limit"));
  // Parentheses count nothing.
  EXPECT_TRUE(
      parse_statement(prefix + "((" + repeat_join("a = 1", 128, ") OR (") + "))").has_value());
}

// Terms and connectives keep counting across CASE, WHERE and HAVING. With the CASE condition as
// node 1, WHERE comparison k is node 2k and connective k is node 2k + 1.
TEST(ParsePredicate, NodeLimitIsSharedAcrossTheStatement) {
  // CASE WHEN (1 node) + WHERE of 99 terms (197) + HAVING of 29 terms (57) = 255 nodes.
  const std::string base = "SELECT CASE WHEN a = 1 THEN 1 END FROM t WHERE " +
                           repeat_join("a = 1", 99, " AND ") + " HAVING ";
  EXPECT_TRUE(parse_statement(base + repeat_join("b = 1", 29, " AND ")).has_value());
  // The 30th HAVING term is node 257.
  std::string sql = base + repeat_join("b = 1", 30, " AND ");
  // As above, size() - 5 is the start of the final `b = 1`.
  EXPECT_EQ(parse_error(sql), syntax_error_at(sql, sql.size() - 5,
                                              "predicate complexity exceeds the 256-node limit"));
  // After the CASE condition the WHERE connectives fall on odd counts: the 128th OR is node 257.
  std::string or_sql =
      "SELECT CASE WHEN a = 1 THEN 1 END FROM t WHERE " + repeat_join("a = 1", 129, " OR ");
  // or_sql.size() - 8 is the start of the trailing `OR a = 1`, so the error lands on the
  // connective, not on the comparison after it.
  EXPECT_EQ(parse_error(or_sql),
            syntax_error_at(or_sql, or_sql.size() - 8,
                            "predicate complexity exceeds the 256-node limit"));
}

// The expression of `SELECT <item> FROM t`, rendered.
std::string item(const std::string& text) {
  Statement s = parse_ok("SELECT " + text + " FROM t");
  // std::get on the next lines throws if the projection is not an item list or the first item is
  // not an expression.
  const auto* sel = s.get_if<Statement::SelectSimple>();
  if (!sel) return "<no select>";
  const auto& items = std::get<SelectProjection::Items>(sel->projection.form).items;
  return describe(std::get<SelectItem::Expr>(items.at(0).form).expr);
}

// Function names match in any case and render in upper case. Arguments may be columns, qualified
// columns, literals or nested calls. COALESCE takes one or more arguments, CASE needs no ELSE, and
// a WHEN condition is a full predicate, OR included.
TEST(ParseScalarExpr, Forms) {
  struct Case {
    const char* expr;
    const char* tree;
  };
  const Case cases[] = {
      {"ABS(x)", "ABS(x)"},
      {"abs(x)", "ABS(x)"},
      {"LOWER(name)", "LOWER(name)"},
      {"upper(t.name)", "UPPER(t.name)"},
      {"Trim('  a ')", "TRIM(Text(\"  a \"))"},
      {"LENGTH(LOWER(x))", "LENGTH(LOWER(x))"},
      {"COALESCE(a, b, 0)", "COALESCE(a, b, Int(0))"},
      {"COALESCE(a)", "COALESCE(a)"},
      {"NULLIF(a, 0)", "NULLIF(a, Int(0))"},
      {"NULL", "Null"},
      {"-2.5", "Decimal(-2500000)"},
      {"'x'", "Text(\"x\")"},
      {"CASE WHEN a > 1 THEN 'big' WHEN a IS NULL THEN 'none' ELSE 'small' END",
       "Case(When(a Gt Int(1)) -> Text(\"big\"), When(a IsNull) -> Text(\"none\"), "
       "Else Text(\"small\"))"},
      {"CASE WHEN a > 1 THEN 1 END", "Case(When(a Gt Int(1)) -> Int(1))"},
      {"case when (a = 1 or b = 2) then upper(c) end",
       "Case(When(Or(a Eq Int(1), b Eq Int(2))) -> UPPER(c))"},
  };
  for (const auto& c : cases) EXPECT_EQ(item(c.expr), c.tree) << c.expr;
}

// Offsets are within the expression text. Arity errors point at the function name and echo it as
// written (`abs`). A qualified name such as t.lower is not a function, and `CASE x WHEN` counts as
// having no WHEN branch. A missing END is reported at the appended FROM: offset 23, just past the
// 22-character expression.
TEST(ParseScalarExpr, Errors) {
  struct Case {
    const char* expr;
    uint64_t position;  // within the expression text
    const char* message;
  };
  const Case cases[] = {
      {"ABS()", 0, "ABS expects exactly one argument"},
      {"abs(a, b)", 0, "abs expects exactly one argument"},
      {"COALESCE()", 0, "COALESCE expects at least one argument"},
      {"NULLIF(a)", 0, "NULLIF expects exactly two arguments"},
      {"SQRT(x)", 0, "unsupported scalar function `SQRT`"},
      {"ABS(t.lower(x))", 4, "unsupported scalar function `t.lower`"},
      {"CASE END", 0, "CASE requires at least one WHEN branch"},
      {"CASE x WHEN 1 THEN 2 END", 0, "CASE requires at least one WHEN branch"},
      {"CASE WHEN a = 1 THEN 1", 23, "expected `end`, found Word(\"FROM\")"},
      {"CASE WHEN a = 1 1 END", 16, "expected `then`, found Int(1)"},
      {"ABS((x))", 4, "expected identifier, found LParen"},
      {"LOWER(a b)", 8, "expected RParen, found Word(\"b\")"},
  };
  for (const auto& c : cases) {
    std::string sql = std::string("SELECT ") + c.expr;
    // This calls parse_statement directly and compares error().text(); 7 is the length of `SELECT
    // `.
    auto r = parse_statement(sql + " FROM t");
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().text(), syntax_error_at(sql + " FROM t", 7 + c.position, c.message)) << sql;
  }
  // (x) as a SELECT item is not an expression.
  EXPECT_EQ(parse_error("SELECT (x) FROM t"),
            syntax_error_at("SELECT (x) FROM t", 7, "expected identifier, found LParen"));
}

// Wraps `1` in the given number of CASE expressions, each THEN holding the next. For example,
// nested_case(2) is `CASE WHEN a = 1 THEN CASE WHEN a = 1 THEN 1 END END`.
std::string nested_case(size_t levels) {
  std::string sql;
  for (size_t i = 0; i < levels; ++i) sql += "CASE WHEN a = 1 THEN ";
  sql += "1";
  for (size_t i = 0; i < levels; ++i) sql += " END";
  return sql;
}

TEST(ParseScalarExpr, NestingLimitOf64LevelsBelowTheItem) {
  // 65 CASE expressions put the innermost result at depth 65.
  EXPECT_TRUE(parse_statement("SELECT " + nested_case(64) + " FROM t").has_value());
  std::string sql = "SELECT " + nested_case(65) + " FROM t";
  // Each `CASE WHEN a = 1 THEN ` is 21 characters, so the innermost 1 sits at 7 + 65 * 21 = 1372,
  // where depth 65 is reached.
  const size_t innermost = 7 + 65 * std::string("CASE WHEN a = 1 THEN ").size();
  EXPECT_EQ(
      parse_error(sql),
      syntax_error_at(sql, innermost, "scalar expression nesting exceeds the 64-level limit"));
  // Nested function calls hit the parenthesis limit of the tokenizer first.
  std::string calls =
      "SELECT " + repeat_join("ABS(", 65, "") + "x" + std::string(65, ')') + " FROM t";
  // Each `ABS(` is 4 characters, so 7 + 64 * 4 + 3 = 266 is the parenthesis of the 65th call. The
  // message there is the tokenizer's, not the scalar-expression one.
  EXPECT_EQ(
      parse_error(calls),
      syntax_error_at(calls, 7 + 64 * 4 + 3, "SQL expression nesting exceeds the 64-level limit"));
}

}  // namespace
}  // namespace zq
