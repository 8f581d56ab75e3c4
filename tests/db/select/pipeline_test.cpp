/*
 * Checks how run_select routes a statement and what each route returns: select_path names the
 * route, and the sample table is queried once on the route under test and once on another route,
 * through an unindexed copy or a clause that keeps every row, and the two results must be equal.
 * Other tests pin the COUNT(*) shortcut, how many rows an ordered index scan reads, that a
 * LIMIT-bounded selection charges the QueryBudget and fails like the collecting scan, and which
 * error comes first when several apply.
 */
#include "db/select/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/access/table_scans.h"
#include "db/open/open.h"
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
using testing::select_path;
using testing::T;

// t(id, c, g, name): 60 rows whose c repeats, holds NULLs and Decimal twins of Ints, and whose
// names are partly long enough for the blob store; then the rows 10..19 are ended and five
// replacements appended, so BEFORE 30 and the current clock see different rows. With `indexed`
// the columns id and c carry column indexes, filled by the appends.
Database sample_database(bool indexed) {
  Database db = open_memory();
  testing::create_table(db, "t", {"id", "c", "g", "name"});
  if (indexed) {
    // Looking up each name creates an empty index entry; doing it before any append lets every row
    // reach the index.
    db.tables.at("t").column_indexes["id"];
    db.tables.at("t").column_indexes["c"];
  }
  auto add = [&](int64_t id) {
    // Traced: id 33 gives NULL as a multiple of 11, id 9 gives D(2 * kMillionths), the Decimal
    // twin of I(2) from id 2, and id 4 gives I(4).
    Value c = id % 11 == 0 ? N() : id % 3 == 0 ? D((id % 7) * kMillionths) : I(id % 7);
    // g is NULL for every multiple of 5, so ids 0, 5, 10 and so on group under NULL.
    Value g = id % 5 == 0 ? N() : I(id % 4);
    std::string name = id % 2 ? "name number " + std::to_string(id) + " of the sample" : "n";
    ASSERT_TRUE(append_row(db, "t", {I(id), std::move(c), std::move(g), T(std::move(name))}));
  };
  for (int64_t id = 0; id < 60; ++id) add(id);
  auto ended = collect_matching_row_addresses(db, "t", testing::where("id BETWEEN 10 AND 19"),
                                              db.clock, nullptr);
  EXPECT_TRUE(ended.has_value()) << error_text(ended);
  // value_or lets a failed collection reach the count check with an empty list instead of stopping
  // here.
  const auto count = end_row_versions(db, "t", ended.value_or(MatchList()));
  EXPECT_EQ(count.value_or(0), 10u) << error_text(count);
  // Ids 100 to 104 are appended after the ending, bringing the current count to 55.
  for (int64_t id = 100; id < 105; ++id) add(id);
  return db;
}

TEST(SelectPipeline, EveryPathGivesTheRowsOfItsReferenceQuery) {
  Database indexed = sample_database(true);
  Database plain = sample_database(false);
  struct Case {
    std::string sql;        // run on the indexed table
    std::string reference;  // run on the plain table, by another path ("" for the same text)
    SelectPath path;        // the path `sql` takes on the indexed table
  };
  // Each reference adds a clause that drops no row (id is never NULL, COUNT(*) is never -1) to
  // push the statement onto another route; an empty reference reruns the same text on the table
  // without indexes.
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM t", "SELECT COUNT(*) FROM t HAVING COUNT(*) > -1",
       SelectPath::CountEnvelopes},
      {"SELECT COUNT(*) AS n FROM t BEFORE 30",
       "SELECT COUNT(*) AS n FROM t HAVING n > -1 BEFORE 30", SelectPath::CountEnvelopes},
      {"SELECT g, COUNT(*), SUM(c), MIN(name), AVG(c) FROM t GROUP BY g ORDER BY g DESC LIMIT 3",
       "SELECT g, COUNT(*), SUM(c), MIN(name), AVG(c) FROM t WHERE id IS NOT NULL GROUP BY g "
       "ORDER BY g DESC LIMIT 3",
       SelectPath::StreamingGroups},
      {"SELECT c, COUNT(id) FROM t GROUP BY c BEFORE 61",
       "SELECT c, COUNT(id) FROM t WHERE id IS NOT NULL GROUP BY c BEFORE 61",
       SelectPath::StreamingGroups},
      {"SELECT g, COUNT(*) FROM t WHERE c > 2 GROUP BY g HAVING COUNT(*) > 1", "",
       SelectPath::MaterializedGroups},
      {"SELECT id, c FROM t ORDER BY c LIMIT 7 OFFSET 4", "", SelectPath::OrderedIndexScan},
      {"SELECT * FROM t ORDER BY c DESC", "", SelectPath::OrderedIndexScan},
      {"SELECT name FROM t BEFORE 30 ORDER BY id DESC LIMIT 5", "", SelectPath::OrderedIndexScan},
      {"SELECT id, LENGTH(name) AS len FROM t ORDER BY id LIMIT 0", "",
       SelectPath::OrderedIndexScan},
      {"SELECT id, UPPER(name) AS u FROM t WHERE c = 3 ORDER BY id", "", SelectPath::FilteredScan},
      {"SELECT id FROM t WHERE c BETWEEN 2 AND 4 AND g = 1 ORDER BY id LIMIT 4", "",
       SelectPath::FilteredScan},
      {"SELECT id FROM t WHERE id > 50 OR c IS NULL ORDER BY g, id DESC", "",
       SelectPath::FilteredScan},
      {"SELECT DISTINCT c FROM t ORDER BY c", "", SelectPath::FilteredScan},
      {"SELECT * FROM t", "", SelectPath::FilteredScan},
      {"SELECT * FROM t BEFORE 30 ORDER BY c, id LIMIT 3", "", SelectPath::FilteredScan},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_path(indexed, c.sql), c.path) << c.sql;
    auto got = run_select(indexed, c.sql);
    auto want = run_select(plain, c.reference.empty() ? c.sql : c.reference);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    ASSERT_TRUE(want.has_value()) << c.reference << ": " << error_text(want);
    EXPECT_EQ(*got, *want) << c.sql;
    // Every other case must return rows, so two empty results cannot pass as equal.
    if (c.sql.find("LIMIT 0") == std::string::npos) {
      EXPECT_FALSE(got->rows.empty()) << c.sql;
    }
  }
}

// The expected current count, 55, is the 60 appends less the 10 ended plus the 5 replacements;
// without an alias the column is labelled `count`.
TEST(SelectPipeline, CountStarFastPathAnswersOneLabelledInt) {
  Database db = sample_database(false);
  struct Case {
    std::string sql;
    RowsResult expected;
  };
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM t", {{"count"}, {{I(55)}}}},
      {"SELECT COUNT(*) AS n FROM t", {{"n"}, {{I(55)}}}},
      {"SELECT COUNT(*) FROM t BEFORE 60", {{"count"}, {{I(60)}}}},
      {"SELECT COUNT(*) FROM t BEFORE 0", {{"count"}, {{I(0)}}}},
  };
  for (const Case& c : cases) {
    auto got = run_select(db, c.sql);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(*got, c.expected) << c.sql;
  }
}

TEST(SelectPipeline, PathFollowsTheStatementShape) {
  Database db = sample_database(true);
  struct Case {
    std::string sql;
    SelectPath path;
  };
  // The shortcut takes only a bare COUNT(*), aliased or not: a WHERE or a HAVING moves a statement
  // to the materialized groups, and an ORDER BY, LIMIT, OFFSET, DISTINCT, second item or COUNT of
  // a column moves it to the streaming groups. A qualified key, DISTINCT, a WHERE, a second key,
  // an unindexed key or an unknown table leaves an ordered statement on the filtered scan.
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM t WHERE id = 1", SelectPath::MaterializedGroups},
      {"SELECT COUNT(*) FROM t GROUP BY g", SelectPath::StreamingGroups},
      {"SELECT COUNT(*) AS n FROM t ORDER BY n", SelectPath::StreamingGroups},
      {"SELECT COUNT(*) FROM t LIMIT 1", SelectPath::StreamingGroups},
      {"SELECT COUNT(*) FROM t OFFSET 1", SelectPath::StreamingGroups},
      {"SELECT DISTINCT COUNT(*) FROM t", SelectPath::StreamingGroups},
      {"SELECT COUNT(*), COUNT(*) FROM t", SelectPath::StreamingGroups},
      {"SELECT COUNT(id) FROM t", SelectPath::StreamingGroups},
      {"SELECT c FROM t HAVING COUNT(*) > 1", SelectPath::MaterializedGroups},
      {"SELECT * FROM t ORDER BY t.c", SelectPath::FilteredScan},
      {"SELECT DISTINCT c FROM t ORDER BY c", SelectPath::FilteredScan},
      {"SELECT c FROM t WHERE id > 3 ORDER BY c", SelectPath::FilteredScan},
      {"SELECT c FROM t ORDER BY c, id", SelectPath::FilteredScan},
      {"SELECT c FROM t ORDER BY g", SelectPath::FilteredScan},
      {"SELECT c FROM nope ORDER BY c", SelectPath::FilteredScan},
  };
  for (const Case& c : cases) EXPECT_EQ(select_path(db, c.sql), c.path) << c.sql;
}

TEST(SelectPipeline, OrderedIndexScanStopsAfterOffsetPlusLimitVisibleRows) {
  Database db = open_memory();
  testing::create_table(db, "t", {"c"});
  db.tables.at("t").column_indexes["c"];
  // Appending 9 down to 0 and then NULL makes table order the reverse of key order, so the first
  // rows read in table order are not the first by key.
  for (int64_t i = 9; i >= 0; --i) ASSERT_TRUE(append_row(db, "t", {I(i)}));
  ASSERT_TRUE(append_row(db, "t", {N()}));
  struct Case {
    std::string sql;
    std::vector<Row> rows;
    uint64_t scanned;
  };
  // Reads stop at offset plus limit, 1 + 2 = 3 in either direction; descending puts NULL last, so
  // reaching it with OFFSET 10 reads all 11 rows, and LIMIT 0 reads none.
  const std::vector<Case> cases = {
      {"SELECT * FROM t ORDER BY c LIMIT 2 OFFSET 1", {{I(0)}, {I(1)}}, 3},
      {"SELECT * FROM t ORDER BY c DESC LIMIT 2 OFFSET 1", {{I(8)}, {I(7)}}, 3},
      {"SELECT * FROM t ORDER BY c DESC LIMIT 1 OFFSET 10", {{N()}}, 11},
      {"SELECT * FROM t ORDER BY c LIMIT 0", {}, 0},
  };
  for (const Case& c : cases) {
    // A fresh budget for each case, so scanned_rows counts that statement alone; 1 << 20 caps the
    // materialized bytes.
    QueryBudget budget(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
    auto got = run_select(db, c.sql, &budget);
    ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
    EXPECT_EQ(got->rows, c.rows) << c.sql;
    EXPECT_EQ(budget.scanned_rows, c.scanned) << c.sql;
  }
}

TEST(SelectPipeline, SelectStarWithGroupingFailsBeforeReadingOnlyOnTheStreamingPath) {
  Database db = sample_database(false);
  const std::string refusal =
      "query parse error: SELECT * cannot be combined with GROUP BY or aggregates";

  QueryBudget streaming(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
  EXPECT_EQ(error_text(run_select(db, "SELECT * FROM t GROUP BY c", &streaming)), refusal);
  // The streaming route refuses before reading, so no row is charged.
  EXPECT_EQ(streaming.scanned_rows, 0u);

  QueryBudget materialized(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
  EXPECT_EQ(error_text(run_select(db, "SELECT * FROM t WHERE id = 1 GROUP BY c", &materialized)),
            refusal);
  // The WHERE sends the statement to the materialized route, which reads all row_versions before
  // refusing.
  EXPECT_EQ(materialized.scanned_rows, db.tables.at("t").row_versions);

  // The scan's errors come first on the materialized path.
  EXPECT_EQ(error_text(run_select(db, "SELECT * FROM t WHERE nope = 1 GROUP BY c")),
            "schema error: no column `nope`");
}

// An ordered scan with a LIMIT streams its rows through a bounded selection; the same
// statement without LIMIT sorts everything it collected. Every page of the first must be the
// matching slice of the second, over ties, NULLs, Decimal twins, ended versions, BEFORE
// snapshots and expression items.
TEST(SelectPipeline, StreamedTopRowsAreTheSliceOfTheFullOrder) {
  Database db = sample_database(false);
  const std::vector<std::string> bases = {
      "SELECT * FROM t ORDER BY c",
      "SELECT id, name FROM t WHERE g IS NOT NULL ORDER BY g DESC, c",
      "SELECT id, LENGTH(name) AS len FROM t BEFORE 30 ORDER BY c DESC",
      "SELECT name, id FROM t WHERE id > 5 ORDER BY name DESC",
  };
  // Pairs are {limit, offset}: {10, 40} on SELECT * takes rows 40 to 49 of the 55, an offset of 70
  // or a limit of 100 runs past the end and meets the clamped slice, and {0, 0} must be empty.
  const std::vector<std::pair<uint64_t, uint64_t>> pages = {{0, 0},   {1, 0},   {3, 2},
                                                            {10, 40}, {100, 0}, {5, 70}};
  for (const std::string& base : bases) {
    auto full = run_select(db, base);
    ASSERT_TRUE(full.has_value()) << base << ": " << error_text(full);
    for (const auto& [limit, offset] : pages) {
      const std::string sql =
          base + " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
      auto page = run_select(db, sql);
      ASSERT_TRUE(page.has_value()) << sql << ": " << error_text(page);
      // Both ends are clamped to the full result, as LIMIT and OFFSET do, so a page starting past
      // the end is empty.
      const size_t from = std::min<size_t>(offset, full->rows.size());
      const size_t to = std::min<size_t>(from + limit, full->rows.size());
      EXPECT_EQ(page->columns, full->columns) << sql;
      EXPECT_EQ(page->rows, std::vector<Row>(full->rows.begin() + from, full->rows.begin() + to))
          << sql;
    }
  }
}

// The streamed selection charges what the collecting scan charges and fails as it fails.
TEST(SelectPipeline, StreamedTopRowsKeepChargesAndErrors) {
  Database db = sample_database(false);
  const std::string base = "SELECT id FROM t WHERE g = 1 ORDER BY name";
  // Both budgets have equal limits, so any difference in charges comes from the route.
  QueryBudget collected(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
  QueryBudget streamed(QueryLimits{1000, 1 << 20, 1000, std::nullopt});
  ASSERT_TRUE(run_select(db, base, &collected).has_value());
  ASSERT_TRUE(run_select(db, base + " LIMIT 2", &streamed).has_value());
  // The LIMIT 2 selection charges the same rows and bytes as collecting every row, so rows it
  // later drops still count.
  EXPECT_EQ(streamed.scanned_rows, collected.scanned_rows);
  EXPECT_EQ(streamed.materialized_bytes, collected.materialized_bytes);

  // A 300-byte cap is too small for either route, so both must fail with the same message.
  QueryBudget tight_collected(QueryLimits{1000, 300, 1000, std::nullopt});
  QueryBudget tight_streamed(QueryLimits{1000, 300, 1000, std::nullopt});
  const std::string collected_error = error_text(run_select(db, base, &tight_collected));
  EXPECT_EQ(collected_error, "query resource limit exceeded: materialized more than 300 bytes");
  EXPECT_EQ(error_text(run_select(db, base + " LIMIT 2", &tight_streamed)), collected_error);
  // Both stop after the same number of rows, so the streaming route fails at the same row.
  EXPECT_EQ(tight_streamed.scanned_rows, tight_collected.scanned_rows);

  // The scan's errors come before the ORDER BY's, as on the collecting path.
  struct Case {
    std::string sql;
    std::string error;
  };
  // A WHERE name error wins over an ORDER BY name error; an unknown ORDER BY or item name still
  // fails when it is the only fault.
  const std::vector<Case> cases = {
      {"SELECT id FROM t WHERE nope = 1 ORDER BY name LIMIT 2", "schema error: no column `nope`"},
      {"SELECT id FROM t WHERE nope = 1 ORDER BY other LIMIT 2", "schema error: no column `nope`"},
      {"SELECT id FROM t ORDER BY other LIMIT 2", "schema error: no column `other`"},
      {"SELECT nope FROM t ORDER BY id LIMIT 2", "schema error: no column `nope`"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(run_select(db, c.sql)), c.error) << c.sql;
}

TEST(SelectPipeline, MissingTableFailsOnEveryPath) {
  Database db = sample_database(true);
  // Each statement stands for a different route, so every route has to report the missing table.
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) FROM nope",
      "SELECT COUNT(*) FROM nope GROUP BY c",
      "SELECT c, COUNT(*) FROM nope WHERE c = 1 GROUP BY c",
      "SELECT * FROM nope ORDER BY c LIMIT 1",
      "SELECT * FROM nope WHERE c = 1",
      "SELECT * FROM nope",
  };
  for (const std::string& sql : queries) {
    EXPECT_EQ(error_text(run_select(db, sql)), "table not found: nope") << sql;
  }
  // SELECT * with GROUP BY is refused before the table is looked up, so this statement reports the
  // refusal instead.
  EXPECT_EQ(error_text(run_select(db, "SELECT * FROM nope GROUP BY c")),
            "query parse error: SELECT * cannot be combined with GROUP BY or aggregates");
  // Every failure released the storage guard.
  EXPECT_TRUE(run_select(db, "SELECT COUNT(*) FROM t").has_value());
}

}  // namespace
}  // namespace zq
