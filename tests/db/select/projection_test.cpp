/*
 * Checks the finishing stage of a one-table SELECT. project_select_rows takes the input column
 * names, rows that are already scanned, and the parsed projection, ORDER BY, DISTINCT, LIMIT and
 * OFFSET, and gives labelled output rows. Most tests parse SQL text with parse_select, whose FROM
 * table is never opened, and pass hand-built rows through the helper finish. The cases cover
 * ordering and slicing, where DISTINCT runs relative to OFFSET and LIMIT, how labels are formed,
 * repeated columns, evaluation of expressions, and when name resolution fails. The last test
 * exercises reject_star_with_aggregates and format_column_labels on their own.
 */
#include "db/select/projection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/select/select_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::D;
using testing::error_text;
using testing::I;
using testing::N;
using testing::parse_select;
using testing::T;

// Runs the finishing stage of `sql` (its FROM names no real table) over the given relation.
Result<RowsResult> finish(const std::string& sql, const std::vector<std::string>& names,
                          std::vector<Row> rows) {
  // parse_select throws when the text does not parse, so a mistyped case stops the test with an
  // exception rather than giving an error Result.
  const SelectQuery q = parse_select(sql);
  return project_select_rows(names, std::move(rows), q.projection, q.order_by, q.distinct, q.limit,
                             q.offset);
}

// Each name's position is the slot index of that column in every Row passed to finish.
const std::vector<std::string> kNames = {"a", "b"};

// Five rows in scan order; a ascending is 1..5.
std::vector<Row> five_rows() {
  // The rows are deliberately unsorted. Without ORDER BY, input order is kept, so "LIMIT 2 OFFSET
  // 3" picks the fourth and fifth rows here, {2,b} and {4,d}.
  return {{I(3), T("c")}, {I(1), T("a")}, {I(5), T("e")}, {I(2), T("b")}, {I(4), T("d")}};
}

TEST(ProjectSelectRows, OrderingOffsetAndLimitSelectTheWantedRows) {
  struct Case {
    std::string sql;
    std::vector<Row> expected;
  };
  // Trace of the first case: sorted on a the rows are 1..5, OFFSET 1 skips a=1 and LIMIT 2 keeps 2
  // and 3. "LIMIT 10 OFFSET 3" shows that a limit past the end only truncates, giving 4 and 5.
  const std::vector<Case> cases = {
      {"SELECT * FROM t ORDER BY a LIMIT 2 OFFSET 1", {{I(2), T("b")}, {I(3), T("c")}}},
      {"SELECT b FROM t ORDER BY a DESC LIMIT 2", {{T("e")}, {T("d")}}},
      {"SELECT * FROM t ORDER BY a LIMIT 0", {}},
      {"SELECT * FROM t ORDER BY a OFFSET 9", {}},
      {"SELECT * FROM t LIMIT 2 OFFSET 3", {{I(2), T("b")}, {I(4), T("d")}}},
      {"SELECT a FROM t ORDER BY a LIMIT 10 OFFSET 3", {{I(4)}, {I(5)}}},
      {"SELECT b, a, b FROM t ORDER BY b LIMIT 1", {{T("a"), I(1), T("a")}}},
  };
  for (const Case& c : cases) {
    auto got = finish(c.sql, kNames, five_rows());
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(got->rows, c.expected) << c.sql;
  }
}

TEST(ProjectSelectRows, DistinctComparesInStorageOrderBeforeOffsetAndLimit) {
  const std::vector<std::string> names = {"x", "y"};
  const std::vector<Row> rows = {{I(1), I(0)}, {I(1), I(1)}, {I(2), I(2)}, {I(3), I(3)}};
  // If OFFSET ran before DISTINCT, the second query would skip {1,0}, still keep x=1 from {1,1},
  // and give 1,2. It gives 2,3, so duplicates are removed first and then OFFSET 1 drops x=1.
  auto got = finish("SELECT DISTINCT x FROM t ORDER BY x LIMIT 2", names, rows);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(1)}, {I(2)}}));

  got = finish("SELECT DISTINCT x FROM t ORDER BY x LIMIT 2 OFFSET 1", names, rows);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(2)}, {I(3)}}));

  // I(1) and D(1000000), which is the decimal 1.0, stay two separate rows, while both all-NULL
  // rows collapse into one. The output keeps each first occurrence in input order.
  const std::vector<Row> mixed = {
      {I(1), N()}, {D(1000000), N()}, {I(1), N()}, {N(), N()}, {N(), N()}};
  got = finish("SELECT DISTINCT x, y FROM t", names, mixed);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(1), N()}, {D(1000000), N()}, {N(), N()}}));
}

// A star takes the relation's names as given, qualifiers included. A written column keeps its own
// text, so "b" stays "b" even though the relation names it "u.b". An unaliased expression is
// labelled with its text.
TEST(ProjectSelectRows, LabelsAreNamesAsWrittenAliasesOrExpressionTexts) {
  struct Case {
    std::string sql;
    std::vector<std::string> names;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"SELECT a, a AS b, abs(a) FROM t", {"a", "b"}, {"a", "b", "abs(a)"}},
      {"SELECT * FROM t", {"t.a", "u.a"}, {"t.a", "u.a"}},
      {"SELECT t.a, b FROM t", {"t.a", "u.b"}, {"t.a", "b"}},
      {"SELECT coalesce(a, 'x') AS c, upper(b) FROM t", {"a", "b"}, {"c", "upper(b)"}},
  };
  for (const Case& c : cases) {
    auto got = finish(c.sql, c.names, {});
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(got->columns, c.labels) << c.sql;
  }
}

TEST(ProjectSelectRows, ManyRepeatedColumnsEachKeepTheirLabelAndValue) {
  // b, a, b, a, ...: each value is moved out only at its column's last use, so every earlier
  // item still reads the whole value.
  constexpr size_t kItems = 100000;
  std::string sql = "SELECT ";
  std::vector<std::string> labels;
  for (size_t i = 0; i < kItems; ++i) {
    labels.push_back(i % 2 == 0 ? "b" : "a");
    sql += (i == 0 ? "" : ", ") + labels.back();
  }
  // ORDER BY a LIMIT 2 keeps the rows with a=1 and a=2, so row r holds b equal to "a" or "b" and a
  // equal to r+1, which the checks below rebuild.
  auto got = finish(sql + " FROM t ORDER BY a LIMIT 2", kNames, five_rows());
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(got->columns, labels);
  ASSERT_EQ(got->rows.size(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    const Row& row = got->rows[r];
    ASSERT_EQ(row.size(), kItems);
    const Value b = T(r == 0 ? "a" : "b");
    const Value a = I(int64_t(r) + 1);
    for (size_t i = 0; i < kItems; ++i) {
      ASSERT_EQ(row[i], i % 2 == 0 ? b : a) << "row " << r << " item " << i;
    }
  }
}

TEST(ProjectSelectRows, ProjectsColumnsAndExpressionsOfEachRow) {
  auto got = finish("SELECT b, upper(b) AS u, a, coalesce(NULL, a) FROM t ORDER BY a LIMIT 2",
                    kNames, five_rows());
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(got->rows,
            (std::vector<Row>{{T("a"), T("A"), I(1), I(1)}, {T("b"), T("B"), I(2), I(2)}}));
}

TEST(ProjectSelectRows, ResolutionErrorsFollowTheProjectionForm) {
  struct Case {
    std::string sql;
    bool with_rows;
    std::string result;  // "<ok>" or the error text
  };
  const std::vector<Case> cases = {
      // ORDER BY sees input columns, never aliases, and resolves also over no rows.
      {"SELECT a AS x FROM t ORDER BY x", true, "schema error: no column `x`"},
      {"SELECT a FROM t ORDER BY nosuch", false, "schema error: no column `nosuch`"},
      {"SELECT a FROM t ORDER BY b", true, "<ok>"},
      // Columns resolve before any row is looked at; Items row by row.
      {"SELECT nosuch FROM t", false, "schema error: no column `nosuch`"},
      {"SELECT nosuch AS n FROM t", false, "<ok>"},
      {"SELECT upper(nosuch) FROM t", false, "<ok>"},
      {"SELECT nosuch AS n FROM t", true, "schema error: no column `nosuch`"},
      {"SELECT upper(nosuch) FROM t", true, "schema error: no column `nosuch`"},
      // An expression that fails on a row OFFSET and LIMIT would drop still fails.
      {"SELECT abs(b) FROM t LIMIT 0", true,
       "schema error: ABS expects a numeric value, found text"},
      {"SELECT a, COUNT(*) FROM t", false,
       "query parse error: aggregate projection requires the grouped execution path"},
  };
  for (const Case& c : cases) {
    // The with_rows flag separates errors raised while resolving the statement from errors raised
    // while evaluating a row. Over no rows, only the first kind can appear.
    auto got = finish(c.sql, kNames, c.with_rows ? five_rows() : std::vector<Row>{});
    EXPECT_EQ(error_text(got), c.result) << c.sql;
  }
  // Over no rows, an unresolvable Items entry is never evaluated, yet its label still comes from
  // the alias or the expression text.
  auto labels = finish("SELECT nosuch AS n, upper(nosuch) FROM t", kNames, {});
  ASSERT_TRUE(labels.has_value());
  EXPECT_EQ(labels->columns, (std::vector<std::string>{"n", "upper(nosuch)"}));
}

TEST(RejectStarWithAggregates, StarFailsAndColumnsBecomeItems) {
  // reject_star_with_aggregates fails on the star form.
  EXPECT_EQ(error_text(reject_star_with_aggregates(parse_select("SELECT * FROM t").projection)),
            "query parse error: SELECT * cannot be combined with GROUP BY or aggregates");
  // It turns the Columns form into Items that have no alias.
  auto items = reject_star_with_aggregates(parse_select("SELECT a, t.b FROM t").projection);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, (std::vector<SelectItem>{{SelectItem::Column{"a"}, std::nullopt},
                                             {SelectItem::Column{"t.b"}, std::nullopt}}));
  const SelectQuery q = parse_select("SELECT a AS x, SUM(b) FROM t");
  // It passes an Items form through unchanged. The label of SUM(b) comes out as "sum(b)", so
  // aggregate labels are formatted rather than copied from the written text.
  auto same = reject_star_with_aggregates(q.projection);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, std::get<SelectProjection::Items>(q.projection.form).items);
  EXPECT_EQ(format_column_labels(*same), (std::vector<std::string>{"x", "sum(b)"}));
}

}  // namespace
}  // namespace zq
