/*
 * Checks how SELECT statements parse: which of SelectSimple and SelectJoin a query becomes, the
 * projection forms, DISTINCT, joins, and the clauses from WHERE to OFFSET. It also checks syntax
 * errors and the helpers for aggregate labels, aggregate names and reserved words. query_of gives
 * both select kinds the same SelectQuery view, so tests read the table, projection and clauses
 * without caring which kind was produced. Error cases run through expect_syntax_errors as offset
 * and message pairs.
 */
#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::describe;
using test::parse_error;
using test::parse_ok;

// Returns the shared SelectQuery part of either select alternative; callers pass only select
// statements.
const SelectQuery& query_of(const Statement& s) {
  if (const auto* simple = s.get_if<Statement::SelectSimple>()) return *simple;
  return *s.get_if<Statement::SelectJoin>();
}

// A table alias makes the query SelectJoin with an empty join list, whether written with or
// without AS, or as a quoted or bracketed keyword. WHERE and LIMIT keep the query SelectSimple.
// `count` works as a bare alias because is_reserved_keyword rejects it, as the last test shows.
TEST(ParseSelect, SimpleOrJoinByAliasAndJoins) {
  struct Case {
    const char* sql;
    StatementKind kind;
    std::optional<std::string> alias;
  };
  const Case cases[] = {
      {"SELECT * FROM t", StatementKind::SelectSimple, std::nullopt},
      {"SELECT * FROM t WHERE a = 1", StatementKind::SelectSimple, std::nullopt},
      {"SELECT * FROM t LIMIT 1", StatementKind::SelectSimple, std::nullopt},
      {"SELECT * FROM t AS x", StatementKind::SelectJoin, "x"},
      {"SELECT * FROM t x", StatementKind::SelectJoin, "x"},
      {"SELECT * FROM t \"where\"", StatementKind::SelectJoin, "where"},
      {"SELECT * FROM t AS [limit]", StatementKind::SelectJoin, "limit"},
      {"SELECT * FROM t o WHERE o.id = 1", StatementKind::SelectJoin, "o"},
      {"SELECT * FROM t count", StatementKind::SelectJoin, "count"},
  };
  for (const auto& c : cases) {
    Statement s = parse_ok(c.sql);
    EXPECT_EQ(s.kind(), c.kind) << c.sql;
    if (const auto* join = s.get_if<Statement::SelectJoin>()) {
      EXPECT_EQ(join->alias, c.alias) << c.sql;
      EXPECT_TRUE(join->joins.empty()) << c.sql;
    }
    EXPECT_EQ(query_of(s).table, "t") << c.sql;
  }
}

// `*` gives All, and a list of plain or qualified column names gives Columns. Any alias,
// aggregate, literal or expression turns the whole list into Items.
TEST(ParseSelect, ProjectionForms) {
  Statement all = parse_ok("SELECT * FROM t");
  EXPECT_TRUE(std::holds_alternative<SelectProjection::All>(query_of(all).projection.form));

  Statement cols = parse_ok("SELECT a, t.b FROM t");
  EXPECT_EQ(std::get<SelectProjection::Columns>(query_of(cols).projection.form).names,
            (std::vector<std::string>{"a", "t.b"}));

  for (const char* sql : {"SELECT a AS x FROM t", "SELECT a, COUNT(*) FROM t", "SELECT 1 FROM t",
                          "SELECT a AS \"from\" FROM t"}) {
    Statement s = parse_ok(sql);
    EXPECT_TRUE(std::holds_alternative<SelectProjection::Items>(query_of(s).projection.form))
        << sql;
  }

  Statement items = parse_ok(
      "SELECT a AS x, count(*), SUM(t.price) AS total, COUNT ( * ), avg(b), LOWER(c) AS l, "
      "NULL, CASE WHEN a = 1 THEN 2 END FROM t");
  const auto& list = std::get<SelectProjection::Items>(query_of(items).projection.form).items;
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0], (SelectItem{SelectItem::Column{"a"}, "x"}));
  // COUNT(*) stores no column, and the spacing in `COUNT ( * )` does not change the item, hence
  // list[3] == list[1].
  EXPECT_EQ(list[1], (SelectItem{SelectItem::Aggregate{{AggregateKind::Count, std::nullopt}},
                                 std::nullopt}));
  EXPECT_EQ(list[2], (SelectItem{SelectItem::Aggregate{{AggregateKind::Sum, "t.price"}}, "total"}));
  EXPECT_EQ(list[3], list[1]);
  EXPECT_EQ(list[4], (SelectItem{SelectItem::Aggregate{{AggregateKind::Avg, "b"}}, std::nullopt}));
  EXPECT_EQ(describe(std::get<SelectItem::Expr>(list[5].form).expr), "LOWER(c)");
  EXPECT_EQ(list[5].alias, "l");
  EXPECT_EQ(describe(std::get<SelectItem::Expr>(list[6].form).expr), "Null");
  EXPECT_EQ(describe(std::get<SelectItem::Expr>(list[7].form).expr),
            "Case(When(a Eq Int(1)) -> Int(2))");
}

// DISTINCT is a modifier only when a column follows; before FROM or a comma it is read as a column
// named DISTINCT.
TEST(ParseSelect, DistinctOnlyWhenAColumnFollows) {
  Statement d = parse_ok("SELECT DISTINCT a FROM t");
  EXPECT_TRUE(query_of(d).distinct);
  for (const char* sql : {"SELECT DISTINCT FROM t", "SELECT DISTINCT, x FROM t"}) {
    Statement s = parse_ok(sql);
    EXPECT_FALSE(query_of(s).distinct) << sql;
    EXPECT_EQ(std::get<SelectProjection::Columns>(query_of(s).projection.form).names.at(0),
              "DISTINCT");
  }
}

// JOIN and INNER JOIN give Inner, and LEFT and LEFT OUTER JOIN give Left. Each clause keeps its ON
// sides in written order, so `e.k = a.k` stays left e.k, right a.k.
TEST(ParseSelect, JoinsInSourceOrder) {
  Statement s = parse_ok(
      "SELECT * FROM a JOIN b ON a.x = b.y LEFT OUTER JOIN c ON b.y = c.z "
      "inner join d AS e ON e.k = a.k left join T ON T.q = a.q");
  const auto* join = s.get_if<Statement::SelectJoin>();
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->table, "a");
  EXPECT_EQ(join->alias, std::nullopt);
  EXPECT_EQ(join->joins, (std::vector<JoinClause>{
                             {JoinKind::Inner, "b", std::nullopt, "a.x", "b.y"},
                             {JoinKind::Left, "c", std::nullopt, "b.y", "c.z"},
                             {JoinKind::Inner, "d", "e", "e.k", "a.k"},
                             {JoinKind::Left, "T", std::nullopt, "T.q", "a.q"},
                         }));
  // Qualifiers compare case-sensitively.
  EXPECT_EQ(parse_ok("SELECT * FROM t JOIN T ON t.a = T.a").kind(), StatementKind::SelectJoin);
}

// Clauses parse in this order with a trailing semicolon allowed, and OFFSET before LIMIT is
// rejected in Errors. DESC stores true; ASC or no direction stores false. LIMIT 0 and OFFSET 0 are
// kept as values. HAVING compares an aggregate or a column with a literal.
TEST(ParseSelect, ClausesInOrder) {
  Statement s = parse_ok(
      "SELECT a, COUNT(*) FROM t WHERE a > 1 GROUP BY a, t.b HAVING COUNT(*) > 1 AND total <= 10 "
      "BEFORE 42 ORDER BY a DESC, b asc, c LIMIT 0 OFFSET 0;");
  const SelectQuery& q = query_of(s);
  EXPECT_EQ(describe(*q.predicate), "a Gt Int(1)");
  EXPECT_EQ(q.group_by, (std::vector<std::string>{"a", "t.b"}));
  HavingPredicate expected_having{HavingPredicate::And{
      HavingPredicate{HavingPredicate::Compare{
          HavingTarget{HavingTarget::Aggregate{{AggregateKind::Count, std::nullopt}}},
          CompareOp::Gt, Value::integer(1)}},
      HavingPredicate{HavingPredicate::Compare{HavingTarget{HavingTarget::Column{"total"}},
                                               CompareOp::Le, Value::integer(10)}}}};
  EXPECT_EQ(q.having, expected_having);
  EXPECT_EQ(q.before, 42u);
  EXPECT_EQ(q.order_by, (std::vector<OrderKey>{{"a", true}, {"b", false}, {"c", false}}));
  EXPECT_EQ(q.limit, 0u);
  EXPECT_EQ(q.offset, 0u);

  // Without these clauses, limit and before are absent, but offset defaults to 0.
  Statement bare = parse_ok("SELECT a FROM t");
  EXPECT_EQ(query_of(bare).limit, std::nullopt);
  EXPECT_EQ(query_of(bare).offset, 0u);
  EXPECT_EQ(query_of(bare).before, std::nullopt);
  // HAVING accepts parentheses and OR inside an AND, with MAX and MIN targets and text or decimal
  // literals.
  Statement having_or =
      parse_ok("SELECT a FROM t HAVING (a = 1 OR MAX(b) <> 'x') AND MIN(c) >= 1.5");
  EXPECT_TRUE(std::holds_alternative<HavingPredicate::And>(query_of(having_or).having->node));
}

// An ON condition must use =, and `*` inside SUM or AVG is reported at the aggregate name. In
// `SELECT * FROM a JOIN b a.x = b.y`, the a after b is read as b's alias. That alias collides with
// table a, hence the duplicate-qualifier error at offset 23.
TEST(ParseSelect, Errors) {
  const test::SyntaxErrorCase cases[] = {
      {"SELECT 1", 8, "unexpected end of statement"},
      {"SELECT *, a FROM t", 8, "expected `from`, found Comma"},
      {"SELECT a b FROM t", 9, "expected `from`, found Word(\"b\")"},
      {"SELECT a AS from FROM t", 12, "expected an alias name after AS, found keyword `from`"},
      {"SELECT a AS 5 FROM t", 12, "expected identifier, found Int(5)"},
      {"SELECT * FROM t AS where", 19, "expected a table alias after AS, found keyword `where`"},
      {"SELECT * FROM t JOIN t ON t.a = t.b", 21, "duplicate table qualifier `t`"},
      {"SELECT * FROM t x JOIN u AS x ON x.a = u.b", 28, "duplicate table qualifier `x`"},
      {"SELECT * FROM a JOIN b ON a.x < b.y", 30, "expected Eq, found Lt"},
      {"SELECT * FROM a JOIN b a.x = b.y", 23, "duplicate table qualifier `a`"},
      {"SELECT * FROM a JOIN b WHERE x = 1", 23, "expected `on`, found Word(\"WHERE\")"},
      {"SELECT * FROM a RIGHT JOIN b ON a.x = b.y", 16, "unsupported join type `RIGHT`"},
      {"SELECT * FROM a full JOIN b ON a.x = b.y", 16, "unsupported join type `FULL`"},
      {"SELECT * FROM a CROSS JOIN b", 16, "unsupported join type `CROSS`"},
      {"SELECT * FROM a natural JOIN b", 16, "unsupported join type `NATURAL`"},
      {"SELECT * FROM a LEFT b", 21, "expected `join`, found Word(\"b\")"},
      {"SELECT * FROM t LIMIT -1", 22, "LIMIT expects a non-negative integer, found Int(-1)"},
      {"SELECT * FROM t LIMIT 1.5", 22, "LIMIT expects a non-negative integer, found Dec(1500000)"},
      {"SELECT * FROM t LIMIT", 21, "unexpected end of statement"},
      {"SELECT * FROM t OFFSET 'a'", 23, "OFFSET expects a non-negative integer, found Str(\"a\")"},
      {"SELECT * FROM t OFFSET 5 LIMIT 10", 25, "unsupported or misplaced SQL construct `LIMIT`"},
      {"SELECT * FROM t BEFORE x", 23, "BEFORE expects a non-negative integer, found Word(\"x\")"},
      {"SELECT * FROM t BEFORE", 22, "unexpected end of statement"},
      {"SELECT SUM(*) FROM t", 7, "only COUNT(*) may use `*`; SUM/MIN/MAX need a column"},
      {"SELECT a, avg(*) FROM t", 10, "only COUNT(*) may use `*`; SUM/MIN/MAX need a column"},
      {"SELECT COUNT(a, b) FROM t", 14, "expected RParen, found Comma"},
      {"SELECT * FROM t HAVING x LIKE 'a'", 25,
       "expected a comparison operator, found Word(\"LIKE\")"},
      {"SELECT * FROM t HAVING COUNT(*) > b", 34, "expected a value, found Word(\"b\")"},
      {"SELECT * FROM t ORDER BY 1", 25, "expected identifier, found Int(1)"},
      {"SELECT * FROM t ORDER a", 22, "expected `by`, found Word(\"a\")"},
      {"SELECT * FROM t GROUP BY", 24, "unexpected end of statement"},
  };
  test::expect_syntax_errors(cases);
}

// Labels are lower case, and COUNT without a column is plain `count`. Both name lookups ignore
// case. is_reserved_keyword matches whole words only (`wher` and `transactions` fail), and
// aggregate names are not reserved.
TEST(SelectHelpers, AggregateLabelsNamesAndReservedWords) {
  EXPECT_EQ(format_aggregate_label(AggregateKind::Count, std::nullopt), "count");
  EXPECT_EQ(format_aggregate_label(AggregateKind::Count, "id"), "count(id)");
  EXPECT_EQ(format_aggregate_label(AggregateKind::Avg, "t.price"), "avg(t.price)");
  EXPECT_EQ(format_aggregate_label(AggregateKind::Max, "x"), "max(x)");
  EXPECT_EQ(aggregate_kind_from_name("cOuNt"), AggregateKind::Count);
  EXPECT_EQ(aggregate_kind_from_name("MIN"), AggregateKind::Min);
  EXPECT_EQ(aggregate_kind_from_name("median"), std::nullopt);
  for (const char* w : {"where", "WHERE", "Transaction", "if", "references", "qualify", "by"}) {
    EXPECT_TRUE(is_reserved_keyword(w)) << w;
  }
  for (const char* w : {"count", "sum", "explain", "all", "x", "", "transactions", "wher"}) {
    EXPECT_FALSE(is_reserved_keyword(w)) << w;
  }
}

}  // namespace
}  // namespace zq
