/*
 * Checks how the SQL front end classifies whole statements and reports syntax errors. Table cases
 * run each text through parse_ok, or through the shared error helper, which compares the full
 * error text with syntax_error_at for a character position and message. The cases cover keyword
 * case, trailing semicolons, EXPLAIN owning its SELECT, literal scaling and the line-and-caret
 * error layout.
 */
#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::parse_error;
using test::parse_ok;

// Keywords match in any case, and TRANSACTION is optional after BEGIN, COMMIT and ROLLBACK. Any
// number of trailing semicolons is accepted, even with spaces between them.
TEST(ParseStatement, TransactionStatementsAndKeywordCase) {
  struct Case {
    const char* sql;
    StatementKind kind;
  };
  const Case cases[] = {
      {"BEGIN", StatementKind::Begin},
      {"BEGIN TRANSACTION", StatementKind::Begin},
      {"begin transaction;", StatementKind::Begin},
      {"COMMIT;;;", StatementKind::Commit},
      {"Commit Transaction", StatementKind::Commit},
      {"ROLLBACK", StatementKind::Rollback},
      {"rollback transaction ; ;", StatementKind::Rollback},
      {"select * from t", StatementKind::SelectSimple},
      {"Select * From t", StatementKind::SelectSimple},
      {"EXPLAIN SELECT * FROM t", StatementKind::Explain},
      {"INSERT INTO t VALUES (1)", StatementKind::InsertRow},
      {"UPDATE t SET a = 1 WHERE b = 2", StatementKind::UpdateSet},
      {"DELETE FROM t WHERE a = 1", StatementKind::Delete},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.sql).kind(), c.kind) << c.sql;
  EXPECT_EQ(parse_ok("select * from t"), parse_ok("SELECT * FROM t"));
  EXPECT_EQ(parse_ok("Select * From t"), parse_ok("SELECT * FROM t"));
}

TEST(ParseStatement, ExplainOwnsItsSelect) {
  Statement s = parse_ok("explain select a from t x");
  const auto* explain = s.get_if<Statement::Explain>();
  ASSERT_NE(explain, nullptr);
  // A table alias (x) makes the inner query a SelectJoin rather than a SelectSimple.
  EXPECT_EQ(explain->select->kind(), StatementKind::SelectJoin);
  // Copies are deep and compare equal.
  Statement copy = s;
  EXPECT_EQ(copy, s);
  // The inner selects sit at different addresses, which shows the copy built a new one rather than
  // sharing it.
  EXPECT_NE(&*copy.get_if<Statement::Explain>()->select, &*explain->select);
}

// Every case names the character position of the error and its message.
TEST(ParseStatement, DispatchAndTrailingErrors) {
  // Positions count characters from zero, and a blank text fails at its end (3 for three spaces).
  // A leading semicolon or a quoted word cannot start a statement. Any token after a finished
  // statement is rejected, even after a semicolon.
  const test::SyntaxErrorCase cases[] = {
      {"", 0, "unexpected end of statement"},
      {"   ", 3, "unexpected end of statement"},
      {"\"select\" * FROM t", 0, "unsupported statement token Ident(\"select\")"},
      {";SELECT 1", 0, "unsupported statement token Semicolon"},
      {"  42", 2, "unsupported statement token Int(42)"},
      {"WITH x AS (SELECT 1) SELECT 1", 0, "unsupported statement `WITH`"},
      {"vacuum", 0, "unsupported statement `VACUUM`"},
      {"\xC3\xA9t\xC3\xA9", 0, "unsupported statement `\xC3\xA9T\xC3\xA9`"},
      {"BEGIN WORK", 6, "unsupported or misplaced SQL construct `WORK`"},
      {"explain insert into t values (1)", 8, "EXPLAIN requires SELECT, found Word(\"insert\")"},
      {"EXPLAIN", 7, "unexpected end of statement"},
      {"EXPLAIN EXPLAIN SELECT * FROM t", 8, "EXPLAIN requires SELECT, found Word(\"EXPLAIN\")"},
      {"SELECT a FROM t; SELECT b FROM t", 17, "unsupported or misplaced SQL construct `SELECT`"},
      {"SELECT a FROM t 5", 16, "unexpected token Int(5) after the statement"},
      {"SELECT a FROM t ORDER BY a WHERE b = 1", 27,
       "unsupported or misplaced SQL construct `WHERE`"},
      {"COMMIT; (", 8, "unexpected token LParen after the statement"},
      {"SELECT t.c.d FROM t", 10, "expected `from`, found Dot"},
  };
  test::expect_syntax_errors(cases);
}

TEST(ParseStatement, ErrorTextRepeatsTheLineWithACaret) {
  EXPECT_EQ(parse_error(""), "unexpected end of statement (line 1, column 1)\n  \n  ^");
  EXPECT_EQ(parse_error("SELECT a\r\nFROM t\r\nWHERE a = ?"),
            "unexpected character `?` (line 3, column 11)\n  WHERE a = ?\n            ^");
  EXPECT_EQ(parse_error("SELECT a FROM t WHERE\n"),
            "unexpected end of statement (line 2, column 1)\n  \n  ^");
  // Columns count characters, not bytes. The two-byte sequence counts once, so y, character 18,
  // gives column 19 and the caret follows 20 spaces.
  EXPECT_EQ(parse_error("SELECT \xC3\xA9 FROM t x y"),
            "unsupported or misplaced SQL construct `Y` (line 1, column 19)\n"
            "  SELECT \xC3\xA9 FROM t x y\n"
            "                    ^");
}

TEST(ParseStatement, LiteralsAndColumnReferences) {
  Statement s = parse_ok("INSERT INTO t VALUES (NULL, null, 'x', -7, 1.1234567, -0.5)");
  const auto* row = s.get_if<Statement::InsertRow>();
  ASSERT_NE(row, nullptr);
  // Decimals keep six fractional digits as a scaled integer and drop the rest without rounding:
  // 1.1234567 gives 1123456 and -0.5 gives -500000.
  EXPECT_EQ(row->values,
            (std::vector<Value>{Value::null(), Value::null(), Value::text("x"), Value::integer(-7),
                                Value::decimal(1123456), Value::decimal(-500000)}));
  // After a dot the next word is taken as the column part even when it is FROM. So `t. FROM t`
  // fails at the second t, where `from` was expected.
  const test::SyntaxErrorCase errors[] = {
      {"INSERT INTO t VALUES (TRUE)", 22, "expected a value, found Word(\"TRUE\")"},
      {"INSERT INTO t VALUES (\"a\")", 22, "expected a value, found Ident(\"a\")"},
      {"INSERT INTO t VALUES (", 22, "unexpected end of statement"},
      {"SELECT t.* FROM t", 9, "expected identifier, found Star"},
      {"SELECT t. FROM t", 15, "expected `from`, found Word(\"t\")"},
      {"SELECT a FROM 'x'", 14, "expected identifier, found Str(\"x\")"},
  };
  test::expect_syntax_errors(errors);
  // Any word, keywords included, is a name; a qualified reference is one text.
  Statement sel = parse_ok("SELECT select.from FROM \"where\"");
  const auto* simple = sel.get_if<Statement::SelectSimple>();
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->table, "where");
  EXPECT_EQ(std::get<SelectProjection::Columns>(simple->projection.form).names,
            std::vector<std::string>{"select.from"});
}

}  // namespace
}  // namespace zq
