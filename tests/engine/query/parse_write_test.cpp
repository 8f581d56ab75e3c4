/*
 * Checks how INSERT, UPDATE and DELETE texts map onto statement variants, and which malformed
 * forms fail and where. The shape of an insert decides its variant. UPDATE and DELETE predicates
 * are checked through the one-line describe rendering, and error cases go through the shared
 * position-and-message helper.
 */
#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::describe;
using test::parse_error;
using test::parse_ok;

// One plain row gives InsertRow and several give InsertRows. A column list, DEFAULT in any cell or
// DEFAULT VALUES all give InsertWithColumns: DEFAULT cells become nullopt with no column list, and
// DEFAULT VALUES gives an empty list and one empty row.
TEST(ParseInsert, KindFollowsColumnListAndDefaults) {
  Statement one = parse_ok("INSERT INTO t VALUES (1, 'a')");
  EXPECT_EQ(one, (Statement{Statement::InsertRow{"t", {Value::integer(1), Value::text("a")}}}));

  // A quoted table name keeps its case, so the target is T, not t.
  Statement two = parse_ok("insert into \"T\" values (1), (2, NULL)");
  EXPECT_EQ(two, (Statement{Statement::InsertRows{
                     "T", {{Value::integer(1)}, {Value::integer(2), Value::null()}}}}));

  Statement cols = parse_ok("INSERT INTO t (a, b) VALUES (1, 2)");
  EXPECT_EQ(
      cols,
      (Statement{Statement::InsertWithColumns{
          "t", std::vector<std::string>{"a", "b"}, {{Value::integer(1), Value::integer(2)}}}}));

  Statement with_default = parse_ok("INSERT INTO t VALUES (1, DEFAULT), (default, -1.5)");
  EXPECT_EQ(with_default,
            (Statement{Statement::InsertWithColumns{
                "t",
                std::nullopt,
                {{Value::integer(1), std::nullopt}, {std::nullopt, Value::decimal(-1500000)}}}}));

  Statement default_values = parse_ok("INSERT INTO t DEFAULT VALUES");
  EXPECT_EQ(default_values,
            (Statement{Statement::InsertWithColumns{"t", std::vector<std::string>{}, {{}}}}));

  Statement literals = parse_ok("INSERT INTO t VALUES (-5, 1.5, NULL)");
  EXPECT_EQ(literals.get_if<Statement::InsertRow>()->values,
            (std::vector<Value>{Value::integer(-5), Value::decimal(1500000), Value::null()}));
  // (a, A) passes this parser; the executor judges it.
  EXPECT_EQ(parse_ok("INSERT INTO t (a, A) VALUES (1, 2)").kind(),
            StatementKind::InsertWithColumns);
  // Row lengths are not judged here.
  EXPECT_EQ(parse_ok("INSERT INTO t (a) VALUES (1, 2), (3)").kind(),
            StatementKind::InsertWithColumns);
}

TEST(ParseUpdateDelete, Forms) {
  Statement set = parse_ok("UPDATE t SET a = 'x' WHERE b = 1");
  const auto* update = set.get_if<Statement::UpdateSet>();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->table, "t");
  EXPECT_EQ(update->column, "a");
  EXPECT_EQ(update->value, Value::text("x"));
  EXPECT_EQ(describe(update->predicate), "b Eq Int(1)");

  // DEFAULT as the new value selects the separate UpdateSetDefault variant, and the keywords also
  // match in lower case.
  Statement set_default = parse_ok("update t set a = default where b is null");
  const auto* upd_default = set_default.get_if<Statement::UpdateSetDefault>();
  ASSERT_NE(upd_default, nullptr);
  EXPECT_EQ(upd_default->column, "a");
  EXPECT_EQ(describe(upd_default->predicate), "b IsNull");

  Statement del = parse_ok("DELETE FROM t WHERE a IS NULL");
  // IS NULL builds an IsNull node with negated set to false.
  EXPECT_EQ(del, (Statement{Statement::Delete{"t", Predicate{Predicate::IsNull{"a", false}}}}));
}

TEST(ParseWrite, Errors) {
  // SET takes exactly one unqualified column and a literal, and both UPDATE and DELETE require
  // WHERE. INSERT ... SELECT is refused at the SELECT word. A repeated target column fails at its
  // second occurrence (18); the match is exact, since (a, A) parses.
  const test::SyntaxErrorCase cases[] = {
      {"INSERT t VALUES (1)", 7, "expected `into`, found Word(\"t\")"},
      {"INSERT INTO t (a) DEFAULT VALUES", 18,
       "DEFAULT VALUES cannot include a target-column list"},
      {"INSERT INTO t DEFAULT", 21, "unexpected end of statement"},
      {"INSERT INTO t (a, a) VALUES (1, 2)", 18, "duplicate INSERT target column `a`"},
      {"INSERT INTO t (a b) VALUES (1)", 17, "expected `,` or `)`, found Word(\"b\")"},
      {"INSERT INTO t () VALUES (1)", 15, "expected identifier, found RParen"},
      {"INSERT INTO t VALUES (1 2)", 24, "expected `,` or `)`, found Int(2)"},
      {"INSERT INTO t VALUES ()", 22, "expected a value, found RParen"},
      {"INSERT INTO t VALUES (TRUE)", 22, "expected a value, found Word(\"TRUE\")"},
      {"INSERT INTO t VALUES 1", 21, "expected LParen, found Int(1)"},
      {"INSERT INTO t VALUES (1),", 25, "unexpected end of statement"},
      {"INSERT INTO t SELECT * FROM u", 14, "expected `values`, found Word(\"SELECT\")"},
      {"UPDATE t SET a = 1, b = 2 WHERE c = 3", 18, "expected `where`, found Comma"},
      {"UPDATE t SET a = 1", 18, "unexpected end of statement"},
      {"UPDATE t SET t.a = 1 WHERE c = 3", 14, "expected Eq, found Dot"},
      {"UPDATE t SET a = b WHERE c = 3", 17, "expected a value, found Word(\"b\")"},
      {"DELETE FROM t", 13, "unexpected end of statement"},
      {"DELETE FROM t LIMIT 1", 14, "expected `where`, found Word(\"LIMIT\")"},
      {"DELETE t WHERE a = 1", 7, "expected `from`, found Word(\"t\")"},
  };
  test::expect_syntax_errors(cases);
}

}  // namespace
}  // namespace zq
