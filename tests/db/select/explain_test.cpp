/*
 * Checks what EXPLAIN returns for SELECTs over a small fixed database. Each plan is a rows result
 * with step, operation and detail columns, one row per pipeline step. explain_database builds the
 * tables, and plan turns expected step pairs into that result, numbered from 0; the shared
 * constants hold the steps most plans repeat. The tests cover single-table access paths, join
 * methods, the errors a failing SELECT raises under EXPLAIN, the budget charge for plan rows, and
 * render_explain refusing a statement that is not a SELECT.
 */
#include "db/select/explain.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/open/open.h"
#include "db/select/run_select.h"
#include "db/select/select_fixture.h"
#include "db/write/row_writes.h"
#include "support/database_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using testing::I;
using testing::run_select;

using Steps = std::vector<std::pair<std::string, std::string>>;

// t(id, a, b, name) with an index on a; u(id, t_id, v) with an index on t_id; w(k) without
// one. Five rows, so the clock stands at 5.
Database explain_database() {
  Database db = open_memory();
  testing::create_table(db, "t", {"id", "a", "b", "name"});
  testing::create_table(db, "u", {"id", "t_id", "v"});
  testing::create_table(db, "w", {"k"});
  // Inserting an entry under a gives t the index the plans rely on, made before any row is
  // appended. u gets one on t_id the same way, and w gets none.
  db.tables.at("t").column_indexes["a"];
  db.tables.at("u").column_indexes["t_id"];
  // t holds three rows with a equal to id and b alternating 0, 1, 0. With the rows of u and w that
  // makes five appends, which is why unqualified plans read transaction 5.
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(append_row(db, "t", {I(i), I(i), I(i % 2), testing::T("n")}));
  }
  EXPECT_TRUE(append_row(db, "u", {I(1), I(1), I(10)}));
  EXPECT_TRUE(append_row(db, "w", {I(1)}));
  return db;
}

// Builds the expected EXPLAIN result: step numbers are Int values from 0, and each pair becomes
// the operation and detail texts.
RowsResult plan(const Steps& steps) {
  RowsResult result;
  result.columns = {"step", "operation", "detail"};
  for (size_t i = 0; i < steps.size(); ++i) {
    result.rows.push_back(
        {I(static_cast<int64_t>(i)), testing::T(steps[i].first), testing::T(steps[i].second)});
  }
  return result;
}

// Five committed appends and no BEFORE put the snapshot at transaction 5.
const std::pair<std::string, std::string> kSnapshot = {"snapshot", "transaction 5"};
const std::pair<std::string, std::string> kScanT = {
    "table scan", "t: scan row versions and check MVCC visibility"};
const std::pair<std::string, std::string> kProject = {"project", "select output columns"};
const std::pair<std::string, std::string> kFilter = {"filter",
                                                     "evaluate WHERE with SQL NULL semantics"};
const std::pair<std::string, std::string> kGroupProject = {"project",
                                                           "select group output columns"};

// A bare COUNT(*) only counts visible envelopes; a WHERE, LIMIT or DISTINCT turns it into a scan
// plus an aggregate. On indexed a, equality gives a lookup and > or BETWEEN a range scan, even as
// one conjunct of an AND. <>, IN, IS NULL, OR and NOT BETWEEN fall back to a full scan with a
// filter.
TEST(Explain, OneTableSelectsShowThePathThePipelineTakes) {
  Database db = explain_database();
  const std::pair<std::string, std::string> lookup = {
      "index lookup", "t.a; recheck full predicate and MVCC visibility"};
  const std::pair<std::string, std::string> range = {
      "index range scan", "t.a; recheck full predicate and MVCC visibility"};
  struct Case {
    std::string sql;
    Steps steps;
  };
  // ORDER BY on indexed a walks the index, stopping early at LIMIT + OFFSET (10 + 5 = 15), or
  // never without a LIMIT; OFFSET 0 adds no step. ORDER BY b with LIMIT uses a top-N sort, but
  // with DISTINCT the sort is full and deduplication follows the projection. LIMIT 0 still shows a
  // limit step.
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM t",
       {kSnapshot, {"count envelopes", "t: MVCC visibility only; row bodies are not decoded"}}},
      {"SELECT COUNT(*) AS n FROM t BEFORE 2",
       {{"snapshot", "transaction 2"},
        {"count envelopes", "t: MVCC visibility only; row bodies are not decoded"}}},
      {"SELECT COUNT(*) FROM t WHERE b = 1",
       {kSnapshot, kScanT, kFilter, {"aggregate", "whole input"}, kGroupProject}},
      {"SELECT COUNT(*) FROM t LIMIT 1",
       {kSnapshot, kScanT, {"aggregate", "whole input"}, kGroupProject, {"limit", "1"}}},
      {"SELECT DISTINCT COUNT(*) FROM t",
       {kSnapshot,
        kScanT,
        {"aggregate", "whole input"},
        kGroupProject,
        {"distinct", "deduplicate output rows"}}},
      {"SELECT * FROM t BEFORE 5", {kSnapshot, kScanT, kProject}},
      {"SELECT * FROM t WHERE a = 1", {kSnapshot, lookup, kFilter, kProject}},
      {"SELECT * FROM t WHERE a > 1", {kSnapshot, range, kFilter, kProject}},
      {"SELECT * FROM t WHERE a BETWEEN 1 AND 5", {kSnapshot, range, kFilter, kProject}},
      {"SELECT * FROM t WHERE b = 1 AND a = 1", {kSnapshot, lookup, kFilter, kProject}},
      {"SELECT * FROM t WHERE a <> 1", {kSnapshot, kScanT, kFilter, kProject}},
      {"SELECT * FROM t WHERE a IN (1, 2)", {kSnapshot, kScanT, kFilter, kProject}},
      {"SELECT * FROM t WHERE a IS NULL", {kSnapshot, kScanT, kFilter, kProject}},
      {"SELECT * FROM t WHERE a = 1 OR a = 2", {kSnapshot, kScanT, kFilter, kProject}},
      {"SELECT * FROM t WHERE a NOT BETWEEN 1 AND 5", {kSnapshot, kScanT, kFilter, kProject}},
      {"SELECT * FROM t ORDER BY a DESC LIMIT 10 OFFSET 5",
       {kSnapshot,
        {"ordered index scan", "t.a DESC; early stop 15"},
        kProject,
        {"offset", "5"},
        {"limit", "10"}}},
      {"SELECT id FROM t ORDER BY a OFFSET 0",
       {kSnapshot, {"ordered index scan", "t.a ASC; early stop none"}, kProject}},
      {"SELECT * FROM t ORDER BY b LIMIT 3",
       {kSnapshot, kScanT, {"top-N sort", "b ASC"}, kProject, {"limit", "3"}}},
      {"SELECT DISTINCT b FROM t ORDER BY b LIMIT 3",
       {kSnapshot,
        kScanT,
        {"sort", "b ASC"},
        kProject,
        {"distinct", "deduplicate output rows"},
        {"limit", "3"}}},
      {"SELECT DISTINCT a FROM t ORDER BY a",
       {kSnapshot, kScanT, {"sort", "a ASC"}, kProject, {"distinct", "deduplicate output rows"}}},
      {"SELECT b, COUNT(*) AS n FROM t GROUP BY b HAVING n > 1 ORDER BY n DESC, b LIMIT 0",
       {kSnapshot,
        kScanT,
        {"aggregate", "group by b"},
        kGroupProject,
        {"having", "filter groups"},
        {"sort", "n DESC, b ASC"},
        {"limit", "0"}}},
      {"SELECT DISTINCT COUNT(*) FROM t WHERE a > 0 GROUP BY b, name OFFSET 2",
       {kSnapshot,
        range,
        kFilter,
        {"aggregate", "group by b, name"},
        kGroupProject,
        {"distinct", "deduplicate output rows"},
        {"offset", "2"}}},
  };
  for (const Case& c : cases) {
    // Each SQL text gets the EXPLAIN prefix and goes through the same select entry point as a
    // plain query.
    auto got = run_select(db, "EXPLAIN " + c.sql);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(*got, plan(c.steps)) << c.sql;
  }
}

// The first table is the driving relation, read by table scan or index lookup. A join onto u,
// indexed on t_id, probes that index adaptively; a join onto unindexed w builds an ordered map of
// its input. A conjunct on the driving table alone, x.a = 3, is applied as a source filter before
// joining, while an OR spanning both tables stays a filter after the joins.
TEST(Explain, JoinsShowOneStepPerMethod) {
  Database db = explain_database();
  struct Case {
    std::string sql;
    Steps steps;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t JOIN u ON t.id = u.t_id",
       {kSnapshot,
        {"table scan", "t AS t"},
        {"adaptive indexed inner join",
         "t.id = u.t_id; probe u.t_id once per distinct left key when cheaper, otherwise build "
         "the right input"},
        kProject}},
      {"SELECT x.id FROM t AS x LEFT JOIN w AS y ON y.k = x.b LEFT JOIN u ON t_id = y.k "
       "WHERE x.a = 3 AND y.k IS NULL ORDER BY x.id LIMIT 2",
       {kSnapshot,
        {"index lookup", "t AS x"},
        {"source filter", "apply driving-relation predicates before joining"},
        {"table scan", "w AS y"},
        {"left equality join", "y.k = x.b; build ordered map of right input"},
        {"adaptive indexed left join",
         "t_id = y.k; probe u.t_id once per distinct left key when cheaper, otherwise build the "
         "right input"},
        kFilter,
        {"top-N sort", "x.id ASC"},
        kProject,
        {"limit", "2"}}},
      {"SELECT t.b, COUNT(*) FROM t JOIN w ON w.k = t.b WHERE w.k > 0 OR t.a > 0 GROUP BY t.b",
       {kSnapshot,
        {"table scan", "t AS t"},
        {"table scan", "w AS w"},
        {"inner equality join", "w.k = t.b; build ordered map of right input"},
        kFilter,
        {"aggregate", "group by t.b"},
        kGroupProject}},
      {"SELECT * FROM t AS x BEFORE 1",
       {{"snapshot", "transaction 1"}, {"table scan", "t AS x"}, kProject}},
  };
  for (const Case& c : cases) {
    auto got = run_select(db, "EXPLAIN " + c.sql);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(*got, plan(c.steps)) << c.sql;
  }
}

// Each case is a SELECT that fails validation, and with the EXPLAIN prefix it must fail with the
// very same message.
TEST(Explain, FailsWhereTheSelectWouldWithoutReadingARow) {
  Database db = explain_database();
  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM nope", "table not found: nope"},
      {"SELECT nope FROM t", "schema error: no column `nope`"},
      {"SELECT UPPER(nope) AS u FROM t", "schema error: no column `nope`"},
      {"SELECT CASE WHEN nope IS NULL THEN a ELSE b END FROM t", "schema error: no column `nope`"},
      {"SELECT COALESCE(a, CASE WHEN a = 1 THEN nope END) FROM t",
       "schema error: no column `nope`"},
      {"SELECT SUM(nope) FROM t", "schema error: no column `nope`"},
      {"SELECT * FROM t WHERE a = 1 AND nope = 2", "schema error: no column `nope`"},
      {"SELECT * FROM t ORDER BY nope", "schema error: no column `nope`"},
      {"SELECT * FROM t ORDER BY nope LIMIT 1", "schema error: no column `nope`"},
      {"SELECT * FROM t GROUP BY b",
       "query parse error: SELECT * cannot be combined with GROUP BY or aggregates"},
      {"SELECT b FROM t GROUP BY a",
       "schema error: column `b` must appear in GROUP BY or inside an aggregate"},
      {"SELECT LOWER(name), COUNT(*) FROM t GROUP BY name",
       "query parse error: scalar expressions cannot yet be mixed with GROUP BY or aggregates"},
      {"SELECT b, COUNT(*) FROM t GROUP BY b ORDER BY a", "schema error: no column `a`"},
      {"SELECT * FROM t JOIN nope ON t.id = nope.k", "table not found: nope"},
      {"SELECT * FROM t JOIN u ON t.id = t.a",
       "schema error: JOIN ON must compare one column from the joined relation with one earlier "
       "column; could not resolve `t.id = t.a`"},
      {"SELECT * FROM t JOIN u ON id = id JOIN w ON id = k",
       "schema error: ambiguous join column `id`"},
      {"SELECT * FROM t JOIN u ON t.id = u.t_id WHERE u.nope = 1",
       "schema error: no column `u.nope`"},
      {"SELECT nope FROM t AS x", "schema error: no column `nope`"},
  };
  for (const Case& c : cases) {
    // The first limit, the scanned-row cap, is 0, so reading any row would overrun it before the
    // expected message could appear.
    QueryBudget budget(QueryLimits{0, 1 << 20, 1000, std::nullopt});
    EXPECT_EQ(error_text(run_select(db, "EXPLAIN " + c.sql, &budget)), c.error) << c.sql;
  }
}

TEST(Explain, PlanRowsAreChargedToTheBudget) {
  Database db = explain_database();
  const std::string sql = "EXPLAIN SELECT COUNT(*) FROM t";
  // [0, "snapshot", "transaction 5"] and [1, "count envelopes", "t: MVCC ... decoded"].
  const uint64_t first = 24 + 32 + (32 + 8) + (32 + 13);
  const uint64_t second = 24 + 32 + (32 + 15) + (32 + 51);

  QueryBudget budget(QueryLimits{0, 1 << 20, 1000, std::nullopt});
  ASSERT_TRUE(run_select(db, sql, &budget).has_value());
  // 141 + 186 = 327 bytes are charged, and scanned_rows stays 0 because the plan reads no row.
  EXPECT_EQ(budget.materialized_bytes, first + second);
  EXPECT_EQ(budget.scanned_rows, 0u);

  // A cap equal to the first row's cost admits that row and fails on the second; the message names
  // the cap.
  QueryBudget tight(QueryLimits{0, first, 1000, std::nullopt});
  EXPECT_EQ(
      error_text(run_select(db, sql, &tight)),
      "query resource limit exceeded: materialized more than " + std::to_string(first) + " bytes");
}

TEST(Explain, RenderRefusesAStatementThatIsNoSelect) {
  Database db = explain_database();
  // render_explain is called directly with a parsed BEGIN, which it rejects with a parse error.
  const Statement begin{Statement::Begin{}};
  EXPECT_EQ(error_text(render_explain(db, begin)),
            "query parse error: EXPLAIN requires a SELECT statement");
}

}  // namespace
}  // namespace zq
