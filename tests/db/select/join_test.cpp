#include "db/select/join.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/access/table_scans.h"
#include "db/open/open.h"
#include "db/select/join_condition.h"
#include "db/select/order.h"
#include "db/select/run_select.h"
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
using testing::run_select;
using testing::T;

QueryBudget roomy_budget() {
  return QueryBudget(QueryLimits{1000000, uint64_t{1} << 40, 1000000, std::nullopt});
}

// a(id, k): keys 7, NULL, 8, 9. b(k, y): Decimal 7, NULL, 8, 8, Int 7. c(k, z): one row per
// letter of b.y. With `indexed`, b.k and c.k carry column indexes; with `index_a_id`, a.id.
Database small_database(bool indexed, bool index_a_id = false) {
  Database db = open_memory();
  testing::create_table(db, "a", {"id", "k"});
  testing::create_table(db, "b", {"k", "y"});
  testing::create_table(db, "c", {"k", "z"});
  if (indexed) {
    db.tables.at("b").column_indexes["k"];
    db.tables.at("c").column_indexes["k"];
  }
  if (index_a_id) db.tables.at("a").column_indexes["id"];
  const std::vector<Row> a = {{I(1), I(7)}, {I(2), N()}, {I(3), I(8)}, {I(4), I(9)}};
  const std::vector<Row> b = {
      {D(7 * kMillionths), T("p")}, {N(), T("q")}, {I(8), T("r")}, {I(8), T("s")}, {I(7), T("t")}};
  const std::vector<Row> c = {{T("p"), I(100)}, {T("r"), I(200)}, {T("t"), I(300)}};
  for (const Row& row : a) EXPECT_TRUE(append_row(db, "a", row));
  for (const Row& row : b) EXPECT_TRUE(append_row(db, "b", row));
  for (const Row& row : c) EXPECT_TRUE(append_row(db, "c", row));
  return db;
}

// The same SELECT by the equality join (no index), by the indexed join (an index and a budget,
// which always probes) and by whichever the cost rule picks (an index, no budget).
void expect_same_rows_by_both_methods(const std::string& sql, const RowsResult& expected) {
  Database plain = small_database(false);
  Database indexed = small_database(true);
  auto scanned = run_select(plain, sql);
  QueryBudget budget = roomy_budget();
  auto probed = run_select(indexed, sql, &budget);
  auto chosen = run_select(indexed, sql);
  ASSERT_TRUE(scanned.has_value()) << sql << ": " << error_text(scanned);
  ASSERT_TRUE(probed.has_value()) << sql << ": " << error_text(probed);
  ASSERT_TRUE(chosen.has_value()) << sql << ": " << error_text(chosen);
  EXPECT_EQ(*scanned, expected) << sql;
  EXPECT_EQ(*probed, expected) << sql;
  EXPECT_EQ(*chosen, expected) << sql;
}

// Without a budget a plain column projection is cut while the last join builds its rows; with
// one, the whole joined rows are built and projected afterwards. Both give the same result and
// the same errors, over LEFT padding, NULL keys, several matches, chained joins and paging.
TEST(SelectJoin, ProjectionTakenDuringTheJoinMatchesTheFullJoin) {
  Database db = small_database(false);
  const std::vector<std::string> queries = {
      "SELECT a.id, b.y FROM a JOIN b ON a.k = b.k",
      "SELECT y, id, a.id FROM a LEFT JOIN b ON b.k = a.k",
      "SELECT b.y, c.z, a.k FROM a JOIN b ON a.k = b.k LEFT JOIN c ON c.k = b.y",
      "SELECT z FROM a LEFT JOIN b ON a.k = b.k JOIN c ON b.y = c.k LIMIT 1 OFFSET 1",
      "SELECT x.id, b.k FROM a AS x LEFT JOIN b ON x.k = b.k LIMIT 3",
      "SELECT nope FROM a JOIN b ON a.k = b.k",
      "SELECT k FROM a JOIN b ON a.k = b.k",
  };
  for (const std::string& sql : queries) {
    QueryBudget budget = roomy_budget();
    auto full = run_select(db, sql, &budget);
    auto fused = run_select(db, sql);
    EXPECT_EQ(fused.has_value(), full.has_value()) << sql;
    if (full.has_value() && fused.has_value()) {
      EXPECT_EQ(*fused, *full) << sql;
      EXPECT_FALSE(full->rows.empty()) << sql;
    } else {
      EXPECT_EQ(error_text(fused), error_text(full)) << sql;
    }
  }
}

TEST(SelectJoin, BothMethodsGiveTheSameRows) {
  const std::vector<std::string> ab = {"a.id", "a.k", "b.k", "b.y"};
  struct Case {
    std::string sql;
    RowsResult expected;
  };
  const std::vector<Case> cases = {
      // Int 7 meets Decimal 7; several right rows of one key come in right-table order; NULL
      // keys meet nothing on either side.
      {"SELECT * FROM a JOIN b ON a.k = b.k",
       {ab,
        {{I(1), I(7), D(7 * kMillionths), T("p")},
         {I(1), I(7), I(7), T("t")},
         {I(3), I(8), I(8), T("r")},
         {I(3), I(8), I(8), T("s")}}}},
      {"SELECT * FROM a JOIN b ON b.k = a.k",
       {ab,
        {{I(1), I(7), D(7 * kMillionths), T("p")},
         {I(1), I(7), I(7), T("t")},
         {I(3), I(8), I(8), T("r")},
         {I(3), I(8), I(8), T("s")}}}},
      {"SELECT * FROM a LEFT JOIN b ON a.k = b.k",
       {ab,
        {{I(1), I(7), D(7 * kMillionths), T("p")},
         {I(1), I(7), I(7), T("t")},
         {I(2), N(), N(), N()},
         {I(3), I(8), I(8), T("r")},
         {I(3), I(8), I(8), T("s")},
         {I(4), I(9), N(), N()}}}},
      {"SELECT l.id, r.y FROM a AS l LEFT JOIN b AS r ON l.k = r.k WHERE r.y IS NULL",
       {{"l.id", "r.y"}, {{I(2), N()}, {I(4), N()}}}},
      {"SELECT id, y FROM a LEFT JOIN b ON a.k = b.k WHERE b.y = 's'",
       {{"id", "y"}, {{I(3), T("s")}}}},
      {"SELECT b.y, z FROM a JOIN b ON k = k LEFT JOIN c ON c.k = b.y ORDER BY z DESC LIMIT 3",
       {{"b.y", "z"}, {{T("t"), I(300)}, {T("r"), I(200)}, {T("p"), I(100)}}}},
      {"SELECT a.id, COUNT(*), COUNT(b.y) AS n FROM a LEFT JOIN b ON a.k = b.k GROUP BY a.id "
       "HAVING COUNT(*) > 0 ORDER BY n DESC",
       {{"a.id", "count", "n"},
        {{I(1), I(2), I(2)}, {I(3), I(2), I(2)}, {I(2), I(1), I(0)}, {I(4), I(1), I(0)}}}},
      {"SELECT DISTINCT a.k FROM a JOIN b ON a.k = b.k WHERE a.id < 4 AND b.y <> 'p'",
       {{"a.k"}, {{I(7)}, {I(8)}}}},
  };
  for (const Case& c : cases) expect_same_rows_by_both_methods(c.sql, c.expected);
}

// a(id, k, x) of 600 rows and b(k, y) of 250 rows with keys from a small domain: NULLs, Ints,
// their Decimal twins, a Decimal with no Int twin and texts; some rows of b ended and
// re-appended.
Database generated_database(bool indexed) {
  Database db = open_memory();
  testing::create_table(db, "a", {"id", "k", "x"});
  testing::create_table(db, "b", {"k", "y"});
  if (indexed) db.tables.at("b").column_indexes["k"];
  uint64_t state = 12345;
  auto next = [&state](uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  auto key = [&]() -> Value {
    const uint64_t r = next(40);
    if (r < 4) return N();
    if (r < 24) return I(static_cast<int64_t>(r % 10));
    if (r < 32) return D(static_cast<i128>(r % 10) * kMillionths);
    if (r < 34) return D(2500000);
    return T(std::string(1, static_cast<char>('k' + r % 4)));
  };
  for (int64_t id = 0; id < 600; ++id) {
    EXPECT_TRUE(append_row(db, "a", {I(id), key(), I(static_cast<int64_t>(next(5)))}));
  }
  for (int64_t y = 0; y < 250; ++y) EXPECT_TRUE(append_row(db, "b", {key(), I(y)}));
  auto ended = collect_matching_row_addresses(db, "b", testing::where("y < 40"), db.clock, nullptr);
  EXPECT_TRUE(ended.has_value());
  EXPECT_TRUE(end_row_versions(db, "b", ended.value_or(MatchList())).has_value());
  for (int64_t y = 1000; y < 1020; ++y) EXPECT_TRUE(append_row(db, "b", {key(), I(y)}));
  return db;
}

TEST(SelectJoin, BothMethodsAgreeOnGeneratedKeysAndSnapshots) {
  Database plain = generated_database(false);
  Database indexed = generated_database(true);
  const std::vector<std::string> queries = {
      "SELECT * FROM a JOIN b ON a.k = b.k",
      "SELECT * FROM a LEFT JOIN b ON b.k = a.k",
      "SELECT a.id, b.y FROM a LEFT JOIN b ON a.k = b.k WHERE a.x = 1 OR b.y > 100",
      "SELECT * FROM a AS l JOIN b ON l.k = b.k WHERE l.x = 2 AND b.y BETWEEN 10 AND 500",
      "SELECT * FROM a LEFT JOIN b ON a.k = b.k BEFORE 700",
      "SELECT b.k, COUNT(*), SUM(a.x) FROM a JOIN b ON a.k = b.k GROUP BY b.k",
  };
  for (const std::string& sql : queries) {
    auto scanned = run_select(plain, sql);
    QueryBudget budget = roomy_budget();
    auto probed = run_select(indexed, sql, &budget);
    auto chosen = run_select(indexed, sql);
    ASSERT_TRUE(scanned.has_value()) << sql << ": " << error_text(scanned);
    ASSERT_TRUE(probed.has_value()) << sql << ": " << error_text(probed);
    ASSERT_TRUE(chosen.has_value()) << sql << ": " << error_text(chosen);
    EXPECT_FALSE(scanned->rows.empty()) << sql;
    EXPECT_EQ(*probed, *scanned) << sql;
    EXPECT_EQ(*chosen, *scanned) << sql;
  }
}

TEST(SelectJoin, IndexedJoinReadsOnlyTheCandidatesOfDistinctLeftKeys) {
  for (const bool indexed : {false, true}) {
    Database db = open_memory();
    testing::create_table(db, "a", {"k"});
    testing::create_table(db, "b", {"k"});
    if (indexed) db.tables.at("b").column_indexes["k"];
    for (const int64_t k : {1, 1, 2, 2, 3}) ASSERT_TRUE(append_row(db, "a", {I(k)}));
    ASSERT_TRUE(append_row(db, "a", {N()}));
    for (int64_t i = 0; i < 100; ++i) ASSERT_TRUE(append_row(db, "b", {I(i % 50)}));

    QueryBudget budget = roomy_budget();
    auto got = run_select(db, "SELECT * FROM a JOIN b ON a.k = b.k", &budget);
    ASSERT_TRUE(got.has_value()) << error_text(got);
    EXPECT_EQ(got->rows.size(), 10u);
    // The driving scan reads a's 6 versions; then 2 candidates for each of 3 keys, or all of b.
    EXPECT_EQ(budget.scanned_rows, indexed ? 6u + 6u : 6u + 100u) << indexed;
  }
}

TEST(SelectJoin, ProbeKeysAreChargedUnderABudgetWhicheverMethodRuns) {
  for (const bool indexed : {false, true}) {
    Database db = small_database(indexed);
    // The driving scan keeps a's four rows (4 x 88 bytes); the first probe key (32) reaches
    // the limit, the second passes it.
    QueryBudget budget(QueryLimits{1000, 4 * 88 + 32, 1000, std::nullopt});
    EXPECT_EQ(error_text(run_select(db, "SELECT * FROM a JOIN b ON a.k = b.k", &budget)),
              "query resource limit exceeded: join probe keys materialized more than 384 bytes")
        << indexed;
    EXPECT_EQ(budget.materialized_bytes, 4u * 88u + 64u);
  }
}

TEST(SelectJoin, ResolutionAndColumnErrors) {
  Database db = small_database(true);
  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM a JOIN b ON k = k", "<ok>"},
      {"SELECT * FROM a JOIN b ON a.k = b.k JOIN c ON k = c.k",
       "schema error: ambiguous join column `k`"},
      {"SELECT * FROM a JOIN b ON a.k = a.id",
       "schema error: JOIN ON must compare one column from the joined relation with one earlier "
       "column; could not resolve `a.k = a.id`"},
      {"SELECT * FROM a JOIN b ON a.k = b.nope",
       "schema error: JOIN ON must compare one column from the joined relation with one earlier "
       "column; could not resolve `a.k = b.nope`"},
      {"SELECT * FROM a JOIN nope ON a.k = nope.k", "table not found: nope"},
      {"SELECT * FROM nope JOIN b ON nope.k = b.k", "table not found: nope"},
      // A name qualified by the driving relation fails in its scan, stripped of the qualifier;
      // any other name fails once the joins have run.
      {"SELECT * FROM a AS l JOIN b ON l.k = b.k WHERE l.nope = 1",
       "schema error: no column `nope`"},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE b.nope = 1", "schema error: no column `b.nope`"},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE a.id = 99 AND nope = 1",
       "schema error: no column `nope`"},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE k = 1", "schema error: ambiguous column `k`"},
      {"SELECT nope FROM a JOIN b ON a.k = b.k", "schema error: no column `nope`"},
      {"SELECT * FROM a JOIN b ON a.k = b.k GROUP BY a.k",
       "query parse error: SELECT * cannot be combined with GROUP BY or aggregates"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(run_select(db, c.sql)), c.error) << c.sql;
}

// An alias without a JOIN is the join form with one relation; it reads that table alone.
TEST(SelectJoin, AnAliasWithoutAJoinReadsItsOneTable) {
  Database db = small_database(false);
  for (const char* sql : {"SELECT * FROM a AS l", "SELECT * FROM a l"}) {
    auto rows = run_select(db, sql);
    ASSERT_TRUE(rows.has_value()) << sql << ": " << error_text(rows);
    EXPECT_EQ(rows->rows, (std::vector<Row>{{I(1), I(7)}, {I(2), N()}, {I(3), I(8)}, {I(4), I(9)}}))
        << sql;
  }
  auto filtered = run_select(db, "SELECT l.id FROM a AS l WHERE l.k = 8");
  ASSERT_TRUE(filtered.has_value()) << error_text(filtered);
  EXPECT_EQ(filtered->rows, (std::vector<Row>{{I(3)}}));
}

TEST(SelectJoin, DrivingTableIsFilteredByTheRestrictablePartOfTheWhere) {
  // The driving filter uses a's index on id, so the versions read show what filtered a.
  Database db = small_database(false, true);
  struct Case {
    std::string sql;
    uint64_t scanned;  // versions read from a, then b's five
    size_t rows;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE a.id = 1 AND b.y = 't'", 1 + 5, 1},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE a.id = 1 OR b.y = 'r'", 4 + 5, 3},
      {"SELECT * FROM a JOIN b ON a.k = b.k WHERE a.id > 100", 0 + 5, 0},
  };
  for (const Case& c : cases) {
    QueryBudget budget = roomy_budget();
    auto got = run_select(db, c.sql, &budget);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(got->rows.size(), c.rows) << c.sql;
    EXPECT_EQ(budget.scanned_rows, c.scanned) << c.sql;
  }
}

TEST(RestrictPredicateToRelation, KeepsOnlyWhatTheQualifierDecides) {
  struct Case {
    std::string where;
    std::string qualifier;
    std::string expected;  // "" for none
  };
  const std::vector<Case> cases = {
      {"a.x = 1 AND b.y = 2", "a", "x = 1"},
      {"b.y = 2 AND a.x IN (1, 2)", "a", "x IN (1, 2)"},
      {"a.x = 1 AND a.y IS NULL", "a", "x = 1 AND y IS NULL"},
      {"a.x = 1 OR b.y = 2", "a", ""},
      {"a.x = 1 OR a.y BETWEEN 1 AND 2", "a", "x = 1 OR y BETWEEN 1 AND 2"},
      {"(a.x = 1 OR b.y = 2) AND a.z LIKE 'q%'", "a", "z LIKE 'q%'"},
      {"x = 1", "a", ""},
      {"ab.x = 1", "a", ""},
      {"a.x = 1", "ab", ""},
  };
  for (const Case& c : cases) {
    const std::optional<Predicate> got =
        restrict_predicate_to_relation(testing::where(c.where), c.qualifier);
    if (c.expected.empty()) {
      EXPECT_FALSE(got.has_value()) << c.where;
    } else {
      ASSERT_TRUE(got.has_value()) << c.where;
      EXPECT_EQ(*got, testing::where(c.expected)) << c.where;
    }
  }
}

}  // namespace
}  // namespace zq
