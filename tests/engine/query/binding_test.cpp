/*
 * These tests cover how statement text gets its parameters. count_placeholders counts each `?`
 * that lies outside single-quoted strings and `"…"`, `[…]` and backtick identifiers.
 * bind_parameters replaces each counted `?`, in order, with the literal text of its Value and
 * refuses count mismatches and blobs with schema errors. It also spaces a literal apart from any
 * neighbouring token, so it can never merge into that token. The round-trip test feeds bound text
 * to parse_statement and expects the original Values back.
 */
#include "engine/query/binding.h"

#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::parse_ok;

// Expects binding to succeed and returns "<error>" otherwise, so the caller's comparison also
// fails and shows the SQL and the error text.
std::string bind_ok(std::string_view sql, std::vector<Value> params) {
  auto r = bind_parameters(sql, params);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().text());
  return r ? *r : "<error>";
}

TEST(CountPlaceholders, OnlyOutsideQuotes) {
  struct Case {
    const char* sql;
    uint64_t count;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = '?'", 1},
      {"SELECT [a?], \"b?\", `c?`, ? FROM t", 1},
      {"WHERE s = 'x''?'", 0},
      {"WHERE s = 'x'?", 1},
      {"SELECT [a]]?] FROM t WHERE \"q\"\"?\" = `b``?`", 0},
      {"SELECT 'abc ?", 0},
      {"SELECT [abc ?", 0},
      {"??col?1?'?'?", 5},
      {"", 0},
      {"\xC3\xA9?\xE5\x90\x8D?", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(count_placeholders(c.sql), c.count) << c.sql;
}

// Text is single-quoted with each `'` doubled, so "it's" becomes 'it''s'. Decimal(-250000) prints
// as -0.250000: the stored integer divided by 10^6, written with six places. A bound "?" is not
// rebound: placeholders are found in the original text only.
TEST(BindParameters, LiteralTexts) {
  struct Case {
    const char* sql;
    std::vector<Value> params;
    const char* bound;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = '?'",
       {Value::integer(5)},
       "SELECT * FROM t WHERE a = 5 AND b = '?'"},
      {"VALUES (?)", {Value::text("it's")}, "VALUES ('it''s')"},
      {"VALUES (?)", {Value::decimal(-250000)}, "VALUES (-0.250000)"},
      {"VALUES (?)", {Value::decimal(1500000)}, "VALUES (1.500000)"},
      {"VALUES (?)", {Value::null()}, "VALUES (NULL)"},
      {"VALUES (?)", {Value::integer(INT64_MIN)}, "VALUES (-9223372036854775808)"},
      {"VALUES (?, ?)", {Value::text("?"), Value::text("'")}, "VALUES ('?', '''')"},
      {"SELECT * FROM t", {}, "SELECT * FROM t"},
      {"SELECT 'abc ?", {}, "SELECT 'abc ?"},
      {"[a?] = ?", {Value::integer(1)}, "[a?] = 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_ok(c.sql, c.params), c.bound) << c.sql;
}

// Every refusal is ErrorKind::Schema, so its display text gains the "schema error: " prefix. A
// blob fails at its own placeholder, before the count is compared.
TEST(BindParameters, CountAndBlobErrors) {
  struct Case {
    const char* sql;
    std::vector<Value> params;
    const char* message;
  };
  const Case cases[] = {
      {"a = ? AND b = ?",
       {Value::integer(1)},
       "parameter ? number 2 has no bound value (1 provided)"},
      {"a = ?",
       {Value::integer(1), Value::integer(2), Value::integer(3)},
       "3 parameters provided but the statement has 1 placeholder(s)"},
      {"SELECT 'abc ?",
       {Value::integer(1)},
       "1 parameters provided but the statement has 0 placeholder(s)"},
      {"a = ?",
       {Value::blob({1, 2})},
       "blob parameters are not supported in SQL parameter binding"},
      // The blob fails at its placeholder although the counts would not match either.
      {"a = ?",
       {Value::blob({}), Value::integer(1)},
       "blob parameters are not supported in SQL parameter binding"},
      // A blob that no placeholder takes is reported only through the count.
      {"a = ?",
       {Value::integer(1), Value::blob({})},
       "2 parameters provided but the statement has 1 placeholder(s)"},
  };
  for (const auto& c : cases) {
    auto r = bind_parameters(c.sql, c.params);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_EQ(r.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(format_error(r.error()), std::string("schema error: ") + c.message) << c.sql;
  }
}

// The values include both int64 and i128 extremes, empty text, doubled quotes, a newline, a
// backslash, brackets, a backtick and UTF-8. Each must survive as a literal and parse back
// unchanged.
TEST(BindParameters, BindThenParseGivesExactlyTheBoundLiterals) {
  const std::vector<Value> values = {
      Value::null(),
      Value::integer(0),
      Value::integer(-7),
      Value::integer(INT64_MIN),
      Value::integer(INT64_MAX),
      Value::decimal(0),
      Value::decimal(-1),
      Value::decimal(-250000),
      Value::decimal(kI128Max),
      Value::decimal(kI128Min),
      Value::text(""),
      Value::text("it's"),
      Value::text("''"),
      Value::text("?'?"),
      Value::text("a\nb\"c\\[d]`"),
      Value::text("\xC3\xA9\xE5\x90\x8D"),
  };
  std::string sql = "INSERT INTO t VALUES (";
  // Builds "INSERT INTO t VALUES (?,?,…)" with one placeholder per value, 16 in all.
  for (size_t i = 0; i < values.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  auto bound = bind_parameters(sql, values);
  ASSERT_TRUE(bound.has_value());
  Statement s = parse_ok(*bound);
  const auto* row = s.get_if<Statement::InsertRow>();
  ASSERT_NE(row, nullptr);
  // Whole-vector equality checks every value's position as well as its content.
  EXPECT_EQ(row->values, values);
}

// A bound literal never joins a neighbouring word, number, dot or quote: the text keeps it a
// token of its own, so the statement either reads it as a separate literal or fails.
TEST(BindParameters, BoundLiteralNeverJoinsANeighbouringToken) {
  struct Case {
    const char* sql;
    std::vector<Value> params;
    const char* bound;
    // Compared as a prefix of the parser's error text.
    const char* parse_error;  // nullptr: parses
  };
  // A space is added only on the side where a token touches the `?`. "col?" becomes "col 2",
  // "?'a'" becomes "'b' 'a'" and "5.?" becomes "5. 3". A neighbouring space, comma, parenthesis,
  // `=` or `-` adds nothing, so "-?" with 5 binds to "-5".
  const Case cases[] = {
      {"SELECT col? FROM t",
       {Value::integer(2)},
       "SELECT col 2 FROM t",
       "expected `from`, found Int(2)"},
      {"SELECT * FROM t LIMIT 1?",
       {Value::integer(0)},
       "SELECT * FROM t LIMIT 1 0",
       "unexpected token Int(0) after the statement"},
      {"INSERT INTO t VALUES ('a'?)",
       {Value::text("b")},
       "INSERT INTO t VALUES ('a' 'b')",
       "expected `,` or `)`, found Str(\"b\")"},
      {"INSERT INTO t VALUES (?'a')",
       {Value::text("b")},
       "INSERT INTO t VALUES ('b' 'a')",
       "expected `,` or `)`, found Str(\"a\")"},
      {"INSERT INTO t VALUES (?"
       "?)",
       {Value::integer(1), Value::integer(2)},
       "INSERT INTO t VALUES (1 2)",
       "expected `,` or `)`, found Int(2)"},
      {"SELECT * FROM t WHERE a = ?5",
       {Value::integer(1)},
       "SELECT * FROM t WHERE a = 1 5",
       "unexpected token Int(5) after the statement"},
      {"SELECT * FROM t WHERE a = ?x",
       {Value::null()},
       "SELECT * FROM t WHERE a = NULL x",
       "unsupported or misplaced SQL construct `X`"},
      {"SELECT * FROM t WHERE a = 5.?",
       {Value::integer(3)},
       "SELECT * FROM t WHERE a = 5. 3",
       "expected digits after `.`"},
      {"SELECT * FROM t WHERE a = ?.5",
       {Value::integer(1)},
       "SELECT * FROM t WHERE a = 1 .5",
       "unexpected token Dot after the statement"},
      {"SELECT * FROM \"t\"?",
       {Value::text("x")},
       "SELECT * FROM \"t\" 'x'",
       "unexpected token Str(\"x\") after the statement"},
      {"SELECT \xC3\xA9? FROM t",
       {Value::integer(1)},
       "SELECT \xC3\xA9 1 FROM t",
       "expected `from`, found Int(1)"},
      // Where nothing could join, the text is unchanged.
      {"SELECT * FROM t WHERE a=? AND b IN (?,?)",
       {Value::integer(1), Value::text("x"), Value::null()},
       "SELECT * FROM t WHERE a=1 AND b IN ('x',NULL)",
       nullptr},
      {"SELECT * FROM t WHERE a = -?",
       {Value::integer(5)},
       "SELECT * FROM t WHERE a = -5",
       nullptr},
  };
  // The bound text must match exactly, and only then is the parse outcome checked. This makes a
  // wrong parse result traceable to the text that produced it.
  for (const auto& c : cases) {
    std::string bound = bind_ok(c.sql, c.params);
    EXPECT_EQ(bound, c.bound) << c.sql;
    auto parsed = parse_statement(bound);
    if (c.parse_error == nullptr) {
      EXPECT_TRUE(parsed.has_value()) << bound;
    } else {
      ASSERT_FALSE(parsed.has_value()) << bound;
      EXPECT_TRUE(parsed.error().text().starts_with(c.parse_error)) << parsed.error().text();
    }
  }
}

}  // namespace
}  // namespace zq
