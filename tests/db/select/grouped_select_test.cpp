/*
 * Tests execute_grouped_select, which streams a stored table, by comparing it with
 * group_materialized_rows run over the same table's visible rows. run_streamed and
 * run_materialized parse one SQL text and give both paths the same items, keys, ordering,
 * DISTINCT, LIMIT and OFFSET. Other tests cover BEFORE snapshots, validation errors raised before
 * any row is read, the scanned-row budget, and the single row an aggregate over an empty table
 * yields.
 */
#include "db/select/grouped_select.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/access/table_scans.h"
#include "db/open/open.h"
#include "db/select/grouping.h"
#include "db/select/projection.h"
#include "db/select/select_fixture.h"
#include "db/write/row_writes.h"
#include "support/database_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::D;
using testing::error_text;
using testing::I;
using testing::N;
using testing::parse_select;
using testing::T;

Result<RowsResult> run_streamed(Database& db, const std::string& sql,
                                QueryBudget* budget = nullptr) {
  // SELECT * mixed with aggregates is rejected before the table is streamed; the optional budget
  // collects scan and materialization charges.
  const SelectQuery q = parse_select(sql);
  ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                      reject_star_with_aggregates(q.projection));
  return execute_grouped_select(db, q.table, q.before, items, q.group_by, q.order_by, q.distinct,
                                q.limit, q.offset, budget);
}

// The same SELECT over the table's visible rows, grouped in memory.
Result<RowsResult> run_materialized(Database& db, const std::string& sql) {
  const SelectQuery q = parse_select(sql);
  ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                      reject_star_with_aggregates(q.projection));
  // HAVING is passed as null, so queries compared through this helper must not use one.
  return group_materialized_rows(db.tables.at(q.table).columns, testing::visible_rows(db, q.table),
                                 items, q.group_by, nullptr, q.order_by, q.distinct, q.limit,
                                 q.offset);
}

// Each query gives the same rows through the streaming path as through the materialized one.
void expect_streamed_equals_materialized(Database& db, const std::vector<std::string>& queries) {
  for (const std::string& sql : queries) {
    auto streamed = run_streamed(db, sql);
    auto materialized = run_materialized(db, sql);
    ASSERT_TRUE(streamed.has_value()) << sql << ": " << error_text(streamed);
    ASSERT_TRUE(materialized.has_value()) << sql << ": " << error_text(materialized);
    EXPECT_EQ(*streamed, *materialized) << sql;
    // Both paths returning nothing would agree trivially, so every query compared here must yield
    // rows.
    EXPECT_FALSE(streamed->rows.empty()) << sql;
  }
}

// t(g, x, name): 40 rows over five groups (one of them NULL, one a Decimal twin of an Int),
// then the rows with x between 4 and 9 ended.
Database sample_database() {
  Database db = open_memory();
  testing::create_table(db, "t", {"g", "x", "name"});
  for (int64_t i = 0; i < 40; ++i) {
    // g cycles through NULL, Decimal 1.000000, Int 2, 3 and 4. x is NULL when i is a multiple of
    // 7, Int i when i is even, and otherwise Decimal i/4 (i * 250000 millionths).
    Value g = i % 5 == 0 ? N() : i % 5 == 1 ? D(1000000) : I(i % 5);
    Value x = i % 7 == 0 ? N() : i % 2 == 0 ? I(i) : D(i * 250000);
    EXPECT_TRUE(append_row(db, "t", {std::move(g), std::move(x), T("n" + std::to_string(i % 9))}));
  }
  // x BETWEEN 4 AND 9 matches Ints 4, 6 and 8, and the Decimals for odd i from 17 to 33 except 21
  // (eight of them), hence the 11 versions ended.
  auto ended = collect_matching_row_addresses(db, "t", testing::where("x BETWEEN 4 AND 9"),
                                              db.clock, nullptr);
  EXPECT_TRUE(ended.has_value());
  EXPECT_EQ(end_row_versions(db, "t", *ended).value(), 11u);
  return db;
}

TEST(ExecuteGroupedSelect, StreamingAndMaterializedPathsGiveTheSameRows) {
  Database db = sample_database();
  const std::vector<std::string> queries = {
      "SELECT g, COUNT(*), COUNT(x), SUM(x), AVG(x), MIN(x), MAX(name) FROM t GROUP BY g",
      "SELECT COUNT(*), SUM(x), AVG(x), MIN(name), MAX(x) FROM t",
      "SELECT name, g, COUNT(*) AS n FROM t GROUP BY g, name ORDER BY n DESC LIMIT 4 OFFSET 2",
      "SELECT DISTINCT COUNT(*) FROM t GROUP BY name ORDER BY count",
      "SELECT g FROM t GROUP BY g ORDER BY g DESC",
  };
  expect_streamed_equals_materialized(db, queries);
}

// Many groups keyed by every variant (Ints with Decimal twins, texts, blobs, NULL), one and two
// GROUP BY columns: the streaming path, which finds groups through its hash index, gives the rows
// the materialized path gives through the ordered map alone.
TEST(ExecuteGroupedSelect, StreamingPathAgreesWithMaterializedOnGeneratedGroups) {
  Database db = open_memory();
  testing::create_table(db, "t", {"g", "h", "x"});
  std::mt19937_64 rng(11);
  const auto key = [&rng]() -> Value {
    // Keys run from -150 to 149. Each is NULL, a Decimal equal to k, a text, a two-byte blob, or
    // an Int (two cases out of six), so equal-valued keys of different kinds sit side by side.
    const int64_t k = static_cast<int64_t>(rng() % 300) - 150;
    switch (rng() % 6) {
      case 0:
        return N();
      case 1:
        return D(k * 1000000);
      case 2:
        return T("k" + std::to_string(k));
      case 3:
        return Value::blob({static_cast<uint8_t>(k & 0xFF), 7});
      default:
        return I(k);
    }
  };
  for (int i = 0; i < 3000; ++i) {
    Value g = key();
    // h is an Int from 0 to 2 or the text p or q, giving a second key column of mixed kinds.
    Value h = rng() % 2 ? I(static_cast<int64_t>(rng() % 3)) : T(rng() % 2 ? "p" : "q");
    ASSERT_TRUE(append_row(db, "t", {std::move(g), std::move(h), I(static_cast<int64_t>(i))}));
  }
  const std::vector<std::string> queries = {
      "SELECT g, COUNT(*), SUM(x), MIN(x), MAX(x) FROM t GROUP BY g",
      "SELECT g, h, COUNT(*), AVG(x) FROM t GROUP BY g, h",
      "SELECT h, g, COUNT(*) AS n FROM t GROUP BY h, g ORDER BY n DESC LIMIT 50",
      "SELECT COUNT(*), SUM(x) FROM t",
  };
  expect_streamed_equals_materialized(db, queries);
  EXPECT_GT(run_streamed(db, queries[0])->rows.size(), 500u);  // the index grows several times
}

TEST(ExecuteGroupedSelect, BeforeReadsTheVersionsVisibleAtThatStamp) {
  Database db = open_memory();
  testing::create_table(db, "t", {"g", "x"});
  // Rows (g, x) are (1,1), (0,2), (1,3) and (0,4), appended at stamps 1 to 4.
  for (int64_t i = 1; i <= 4; ++i) ASSERT_TRUE(append_row(db, "t", {I(i % 2), I(i)}));
  auto first = collect_matching_row_addresses(db, "t", testing::where("x = 1"), db.clock, nullptr);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(end_row_versions(db, "t", *first));  // ended at stamp 5

  struct Case {
    std::string sql;
    std::vector<Row> expected;
  };
  // BEFORE n sees versions up to stamp n. At 4 the later-ended x = 1 still counts, so group 1 sums
  // to 4; at 1 only the first row exists; at 0 none does, which still yields one row of count 0
  // and a NULL sum.
  const std::vector<Case> cases = {
      {"SELECT g, SUM(x) FROM t GROUP BY g", {{I(0), I(6)}, {I(1), I(3)}}},
      {"SELECT g, SUM(x) FROM t GROUP BY g BEFORE 4", {{I(0), I(6)}, {I(1), I(4)}}},
      {"SELECT g, SUM(x) FROM t GROUP BY g BEFORE 1", {{I(1), I(1)}}},
      {"SELECT COUNT(*), SUM(x) FROM t BEFORE 0", {{I(0), N()}}},
  };
  for (const Case& c : cases) {
    auto got = run_streamed(db, c.sql);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(got->rows, c.expected) << c.sql;
  }
}

TEST(ExecuteGroupedSelect, FailsOnMissingTableAndBadItemsBeforeReadingARow) {
  Database db = sample_database();
  testing::create_table(db, "empty", {"g", "x"});
  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM nope", "table not found: nope"},
      {"SELECT x, COUNT(*) FROM t",
       "schema error: column `x` must appear in GROUP BY or inside an aggregate"},
      {"SELECT g, SUM(nosuch) FROM empty GROUP BY g", "schema error: no column `nosuch`"},
      {"SELECT g FROM empty GROUP BY g ORDER BY x", "schema error: no column `x`"},
      {"SELECT g, SUM(name) FROM t GROUP BY g",
       "schema error: SUM requires numeric values, found Text(\"n0\")"},
  };
  for (const Case& c : cases) {
    QueryBudget budget(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
    EXPECT_EQ(error_text(run_streamed(db, c.sql, &budget)), c.error) << c.sql;
    // The SUM type error comes from a stored value, so rows must be read before it appears. Every
    // other error must come before any row is scanned.
    if (c.error.find("SUM requires") == std::string::npos) {
      EXPECT_EQ(budget.scanned_rows, 0u) << c.sql;
    }
  }
  // The storage guard was released after each failure.
  EXPECT_TRUE(run_streamed(db, "SELECT COUNT(*) FROM t").has_value());
}

TEST(ExecuteGroupedSelect, ChargesEveryStoredVersionAndAnEmptyTableGivesOneRow) {
  Database db = sample_database();
  QueryBudget budget(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
  ASSERT_TRUE(run_streamed(db, "SELECT COUNT(*) FROM t", &budget).has_value());
  // Every stored version is charged, so the charge equals row_versions and a cap one lower fails.
  EXPECT_EQ(budget.scanned_rows, db.tables.at("t").row_versions);

  QueryBudget tight(QueryLimits{db.tables.at("t").row_versions - 1, 1 << 20, 1000, std::nullopt});
  EXPECT_EQ(error_text(run_streamed(db, "SELECT COUNT(*) FROM t", &tight)),
            "query resource limit exceeded: scanned more than " +
                std::to_string(db.tables.at("t").row_versions - 1) + " rows");

  testing::create_table(db, "empty", {"g", "x"});
  auto got = run_streamed(db, "SELECT COUNT(*) AS n, MAX(x) FROM empty");
  ASSERT_TRUE(got.has_value()) << error_text(got);
  // COUNT(*) AS n keeps its alias while MAX(x) is labelled max(x). Over no rows the aggregate
  // still returns one row of 0 and NULL.
  EXPECT_EQ(got->columns, (std::vector<std::string>{"n", "max(x)"}));
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(0), N()}}));
}

}  // namespace
}  // namespace zq
