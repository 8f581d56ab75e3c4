/*
 * Checks columns_read_by_select, which marks with a byte per table column which columns a
 * one-table SELECT reads; an empty mask means every column. Masks are first checked directly on
 * parsed statements. Then each of a set of queries runs twice over a generated table: once with an
 * unlimited QueryBudget, which per the test's comment makes the scan decode every field, and once
 * without. Both runs must give the same rows or the same error text. Finally, a text field is
 * damaged in place, and only the statements that read its column must report it.
 */
#include "db/select/read_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/select/run_select.h"
#include "engine/query/parser.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_run;
using testing::run_select;

// kMax fills every numeric limit of the unlimited budget.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::vector<uint8_t> mask_of(const std::string& sql) {
  const Statement statement = parse_statement(sql).value();
  // This order fixes the mask positions: id, grp, amount, name, note.
  const std::vector<std::string> columns = {"id", "grp", "amount", "name", "note"};
  return columns_read_by_select(columns, *statement.get_if<Statement::SelectSimple>());
}

TEST(ColumnsReadBySelect, MarksEveryClauseAndFallsBackToAllColumns) {
  struct Case {
    const char* sql;
    std::vector<uint8_t> mask;  // empty: every column
  };
  // COUNT(*) reads no column, so the GROUP BY case marks only grp and amount. Naming all five
  // columns gives an empty mask, the same as star. Qualified names, aliases and unknown names also
  // fall back to every column.
  const Case cases[] = {
      {"SELECT id, amount FROM t WHERE amount > 1 AND grp < 5", {1, 1, 1, 0, 0}},
      {"SELECT id FROM t ORDER BY note DESC LIMIT 3", {1, 0, 0, 0, 1}},
      {"SELECT grp, COUNT(*), SUM(amount) FROM t GROUP BY grp", {0, 1, 1, 0, 0}},
      {"SELECT grp FROM t GROUP BY grp HAVING MAX(name) > 'a'", {0, 1, 0, 1, 0}},
      {"SELECT CASE WHEN grp IS NULL THEN LOWER(name) ELSE note END FROM t", {0, 1, 0, 1, 1}},
      {"SELECT COALESCE(name, 'x') AS label FROM t WHERE id IN (1, 2)", {1, 0, 0, 1, 0}},
      {"SELECT * FROM t WHERE id = 1", {}},
      {"SELECT id, grp, amount, name, note FROM t", {}},
      {"SELECT t.id FROM t", {}},  // qualified: not resolved here
      {"SELECT grp AS g, COUNT(*) FROM t GROUP BY grp HAVING g > 1", {}},  // an alias
      {"SELECT missing FROM t", {}},  // the statement's own error, over whole rows
  };
  for (const Case& c : cases) EXPECT_EQ(mask_of(c.sql), c.mask) << c.sql;
}

// A table with texts inline and in the blob store, Nulls, decimals and ended versions.
Database generated_table(uint64_t seed) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, grp, amount, name, note)");
  // A fixed seed makes each generated table the same on every run.
  std::mt19937_64 random(seed);
  for (int id = 0; id < 700; ++id) {
    // One text in seven is NULL. Otherwise the text is a quoted run of a single random letter
    // whose length is below `longest`, and may be empty. Names reach 29 characters and notes 11.
    const auto text = [&](size_t longest) {
      if (random() % 7 == 0) return std::string("NULL");
      return "'" + std::string(random() % longest, static_cast<char>('a' + random() % 26)) + "'";
    };
    // One amount in five is a decimal ending in .25. The rest are integers from -300 to 1699, so
    // some rows are negative for the DELETE below.
    const std::string amount = random() % 5 == 0
                                   ? std::to_string(random() % 1000) + ".25"
                                   : std::to_string(static_cast<int64_t>(random() % 2000) - 300);
    must_run(db, "INSERT INTO t VALUES (" + std::to_string(id) + ", " +
                     std::to_string(random() % 9) + ", " + amount + ", " + text(30) + ", " +
                     text(12) + ")");
  }
  must_run(db, "CREATE TABLE u (id, label, extra)");
  for (int id = 0; id < 8; ++id) {
    must_run(db, "INSERT INTO u VALUES (" + std::to_string(id) + ", 'label " + std::to_string(id) +
                     "', " + (id % 3 == 0 ? "NULL" : "'e'") + ")");
  }
  // The UPDATE and DELETE leave ended row versions in storage, which every scan must pass over.
  must_run(db, "UPDATE t SET note = 'changed' WHERE grp = 3");
  must_run(db, "DELETE FROM t WHERE amount < 0 AND grp = 4");
  return db;
}

// The list mixes filters, sorting, grouping, joins, a historical read and statements that fail on
// an unknown column, so error texts are compared as well as rows.
const char* const kQueries[] = {
    "SELECT id, amount FROM t WHERE amount > 900 AND grp < 5",
    "SELECT id, amount FROM t ORDER BY amount DESC LIMIT 10",
    "SELECT name FROM t ORDER BY id LIMIT 5 OFFSET 3",
    "SELECT grp, COUNT(*), SUM(amount) FROM t GROUP BY grp",
    "SELECT grp, MIN(name), MAX(note) FROM t WHERE id > 10 GROUP BY grp HAVING COUNT(*) > 2",
    "SELECT DISTINCT grp FROM t WHERE note IS NOT NULL",
    "SELECT id, CASE WHEN amount > 500 THEN UPPER(name) ELSE note END FROM t WHERE grp = 2",
    "SELECT LENGTH(note), ABS(amount) FROM t WHERE name LIKE 'a%' ORDER BY id",
    "SELECT id FROM t WHERE note = 'changed' ORDER BY amount, id LIMIT 20",
    "SELECT COUNT(amount) FROM t WHERE grp BETWEEN 2 AND 6",
    "SELECT * FROM t WHERE grp = 1 ORDER BY id LIMIT 4",
    "SELECT id FROM t BEFORE 300 WHERE grp = 3 ORDER BY id",
    "SELECT missing FROM t",
    "SELECT id FROM t ORDER BY missing",
    "SELECT t.id, t.amount, u.label FROM t JOIN u ON t.grp = u.id",
    ("SELECT t.name, extra FROM t LEFT JOIN u ON t.grp = u.id WHERE amount > 100 ORDER BY t.id "
     "LIMIT 30"),
    "SELECT u.label, COUNT(*), MAX(t.note) FROM t JOIN u ON t.grp = u.id GROUP BY u.label",
    "SELECT x.id, b.label FROM t AS x JOIN u AS b ON x.grp = b.id WHERE b.extra IS NULL",
    "SELECT * FROM t JOIN u ON t.grp = u.id WHERE t.id < 20",
    "SELECT id FROM t JOIN u ON t.grp = u.id",
    "SELECT nope FROM t JOIN u ON t.grp = u.id",
};

// Each statement gives the same result (or error) decoding only what it reads as it gives
// decoding whole rows (a budget makes the scan decode every field).
TEST(ColumnsReadBySelect, StatementsGiveTheSameResultsAsWholeRowDecoding) {
  for (const uint64_t seed : {1u, 2u}) {
    Database db = generated_table(seed);
    for (const char* sql : kQueries) {
      // A fresh budget is made for each statement, so no earlier query uses up its limits.
      QueryBudget unlimited(QueryLimits{kMax, kMax, kMax, std::nullopt});
      const Result<RowsResult> whole = run_select(db, sql, &unlimited);
      const Result<RowsResult> read = run_select(db, sql);
      // Errors are compared first, so both runs must fail alike. Rows are compared only when the
      // whole-row run succeeded.
      ASSERT_EQ(error_text(read), error_text(whole)) << sql;
      if (whole) {
        EXPECT_EQ(*read, *whole) << sql;
      }
    }
  }
}

// A text damaged in place on a non-tail page: statements that read its column report it
// either way; statements that never read it give the results they gave before the damage.
TEST(ColumnsReadBySelect, DamagedFieldIsReportedByTheStatementsThatReadIt) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, grp, amount, name, note)");
  // The marker row is inserted first, so it lands on the first page; the check below requires that
  // page not to be the tail.
  must_run(db, "INSERT INTO t VALUES (0, 1, 10, 'Zmarker', 'n')");
  for (int id = 1; id < 400; ++id) {
    must_run(db, "INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id % 5) +
                     ", " + std::to_string(id * 3) + ", 'name" + std::to_string(id) + "', 'x')");
  }
  const TableStorage& table = db.tables.find("t")->second;
  ASSERT_NE(table.first_page, table.tail_id);
  const char* const unaffected[] = {
      "SELECT id, amount FROM t WHERE amount > 600 AND grp < 3",
      "SELECT grp, COUNT(*), SUM(amount) FROM t GROUP BY grp",
      "SELECT id FROM t ORDER BY amount DESC LIMIT 3",
      "SELECT COUNT(*) FROM t",
  };
  std::vector<RowsResult> before;
  for (const char* sql : unaffected) before.push_back(run_select(db, sql).value());

  // The first byte of "Zmarker" is overwritten with 0xFF, which is never valid in UTF-8. This
  // corrupts that name directly in the cached page.
  ASSERT_TRUE(db.cache.with_page(*table.first_page, [](CachedPage& page) -> Status {
    const PageSpan bytes = page.mutable_bytes();
    const std::string marker = "Zmarker";
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    if (at == bytes.end()) return fail(DbError::query("marker not found"));
    *at = 0xFF;
    return ok();
  }));

  // These statements read only id, grp and amount, so they never decode the damaged name and must
  // give the same results as before.
  for (size_t i = 0; i < std::size(unaffected); ++i) {
    const Result<RowsResult> after = run_select(db, unaffected[i]);
    ASSERT_TRUE(after) << unaffected[i] << ": " << error_text(after);
    EXPECT_EQ(*after, before[i]) << unaffected[i];
  }
  const char* const readers[] = {
      "SELECT name FROM t WHERE id = 5",
      "SELECT id FROM t WHERE name = 'name7'",
      "SELECT id FROM t ORDER BY name LIMIT 2",
      "SELECT * FROM t WHERE grp = 2",
  };
  for (const char* sql : readers) {
    QueryBudget unlimited(QueryLimits{kMax, kMax, kMax, std::nullopt});
    // "WHERE id = 5" still fails, because the name column is decoded for every scanned row, row 0
    // included. The unlimited budget reports the same error.
    EXPECT_EQ(error_text(run_select(db, sql)), "data corruption: record: invalid utf-8 text")
        << sql;
    EXPECT_EQ(error_text(run_select(db, sql, &unlimited)),
              "data corruption: record: invalid utf-8 text")
        << sql;
  }
}

}  // namespace
}  // namespace zq
