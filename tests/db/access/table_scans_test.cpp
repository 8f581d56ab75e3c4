/*
 * Tests the chain scans used by SELECT, UPDATE, DELETE and COUNT(*), plus the append and end
 * writes they read back. Tables are built either directly through add_table and append_row, or
 * through SQL run on a session. Scans then run at chosen snapshots and under chosen budgets.
 * Several tests set two scans of one job side by side: collected matches against SELECT rows, and
 * the plain count against the charged walk. Those must agree on rows, order, charges and errors.
 * The count checks are repeated inside and after transactions, after an image round trip, and
 * after reopening a workspace on disk.
 */
#include "db/access/table_scans.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/access/table_rows.h"
#include "db/image/image.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_mutate;
using testing::must_run;
using testing::run_sql;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Parses a DELETE statement only to take its WHERE predicate; a parse error is thrown, while
// unknown columns parse and fail later at scan time.
Predicate where(const std::string& text) {
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

// Puts a table with the given columns straight into the catalog, with no index and no rows.
void add_table(Database& db, const std::string& name, std::vector<std::string> columns) {
  Table table;
  table.columns = std::move(columns);
  db.tables.emplace(name, std::move(table));
}

// Rows (n, label) for n = 1..count; each append takes clock value n.
Database database_with_rows(int64_t count, size_t label_bytes = 3) {
  Database db = open_memory();
  add_table(db, "t", {"n", "label"});
  for (int64_t n = 1; n <= count; ++n) {
    std::string label(label_bytes, char('a' + n % 26));
    EXPECT_TRUE(append_row(db, "t", {Value::integer(n), Value::text(label)}));
  }
  return db;
}

// Returns the first column (n) of each match, in match order.
std::vector<int64_t> numbers_of(const MatchList& matches) {
  std::vector<int64_t> out;
  for (const MatchedRow& m : matches) out.push_back(m.values[0].as_int());
  return out;
}

TEST(RowWrites, EachAppendTakesAStampAndEachEndCallOne) {
  Database db = database_with_rows(3);
  EXPECT_EQ(db.clock, 3u);
  auto matches = collect_matching_row_addresses(db, "t", where("n <> 2"), db.clock, nullptr);
  ASSERT_TRUE(matches);
  ASSERT_EQ(numbers_of(*matches), (std::vector<int64_t>{1, 3}));
  // Two versions are ended, but the clock moves by one: a single end call takes a single stamp
  // shared by all its versions.
  EXPECT_EQ(end_row_versions(db, "t", *matches), 2u);
  EXPECT_EQ(db.clock, 4u);
  for (const MatchedRow& m : *matches) {
    const auto version =
        read_row_version(db.cache, db.tables.find("t")->second, db.blobs, m.address);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->envelope.ended, 4u);
  }
  // An empty list still spends a stamp.
  EXPECT_EQ(end_row_versions(db, "t", MatchList{}), 0u);
  EXPECT_EQ(db.clock, 5u);
}

TEST(RowWrites, RefusedAppendsChangeNothing) {
  Database db = database_with_rows(1);
  db.manifest_durable = true;
  db.commit_log = CommitLogLimits{};
  // The append is refused while the manifest is durable and a commit log is set. The clock does
  // not move and the durable flag stays set.
  EXPECT_EQ(error_text(append_row(db, "t", {Value::integer(1)})),
            "transaction error: low-level mutations on a logged workspace require an explicit "
            "transaction; SQL queries are atomic automatically");
  EXPECT_EQ(db.clock, 1u);
  EXPECT_TRUE(db.manifest_durable);

  // The size check runs after the flag is cleared and before a stamp is taken.
  db.commit_log.reset();
  // The 449th column holds a text that pushes the record one byte past page capacity.
  add_table(db, "wide", std::vector<std::string>(449, "c"));
  std::vector<Value> row(448, Value::integer(0));
  row.push_back(Value::text("abcd"));
  EXPECT_EQ(error_text(append_row(db, "wide", row)),
            "schema error: record of 4065 bytes exceeds page capacity (4064)");
  EXPECT_EQ(db.clock, 1u);
  EXPECT_FALSE(db.manifest_durable);
  // One byte shorter, the record fills the page exactly and is accepted, taking the next stamp.
  row.back() = Value::text("abc");
  EXPECT_TRUE(append_row(db, "wide", row));
  EXPECT_EQ(db.clock, 2u);
}

TEST(TableScans, CountsAtSnapshotsAroundCreatedAndEndedStamps) {
  Database db = database_with_rows(3);  // created at 1, 2, 3
  auto first = collect_matching_row_addresses(db, "t", where("n = 1"), db.clock, nullptr);
  ASSERT_TRUE(first);
  ASSERT_TRUE(end_row_versions(db, "t", *first));  // ended at 4
  auto second = collect_matching_row_addresses(db, "t", where("n = 2"), db.clock, nullptr);
  ASSERT_TRUE(end_row_versions(db, "t", *second));  // ended at 5
  struct Case {
    uint64_t snapshot;
    uint64_t visible;
  };
  // A version is visible at snapshot s when it was created at or before s and not ended at or
  // before s. Snapshot 4 loses row 1, ended at 4, and snapshot 5 also loses row 2. Snapshots past
  // the clock see the current state.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}, {99, 1}}) {
    EXPECT_EQ(scan_table_chain(db, "t", c.snapshot, nullptr), c.visible) << c.snapshot;
    const auto rows =
        collect_matching_row_addresses(db, "t", where("n IS NOT NULL"), c.snapshot, nullptr);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.visible) << c.snapshot;
  }
  EXPECT_EQ(scan_table_chain(db, "t", std::nullopt, nullptr), 1u);
  EXPECT_EQ(error_text(scan_table_chain(db, "missing", std::nullopt, nullptr)),
            "table not found: missing");
}

TEST(TableScans, MatchesComeInChainOrderAcrossPages) {
  // 600 rows of 60-byte inline-free labels span several pages.
  Database db = database_with_rows(600, 60);
  const Table& table = db.tables.find("t")->second;
  // Different first and tail pages prove that the rows span more than one page.
  ASSERT_NE(table.first_page, table.tail_id);
  const auto odd = collect_matching_row_addresses(
      db, "t", where("n BETWEEN 100 AND 500 AND label LIKE '%e%'"), db.clock, nullptr);
  ASSERT_TRUE(odd);
  std::vector<int64_t> expected;
  // Rebuilds the label rule of database_with_rows to know which numbers carry an 'e'.
  for (int64_t n = 100; n <= 500; ++n) {
    if (char('a' + n % 26) == 'e') expected.push_back(n);
  }
  EXPECT_EQ(numbers_of(*odd), expected);
  // Addresses strictly increase, so matches follow chain order across page boundaries.
  for (size_t i = 1; i < odd->size(); ++i) EXPECT_LT((*odd)[i - 1].address, (*odd)[i].address);
}

TEST(TableScans, PredicateColumnsAreCheckedBeforeAnyRow) {
  Database db = open_memory();
  add_table(db, "t", {"n"});
  // An unknown column fails even on an empty table, before any row is read.
  EXPECT_EQ(error_text(collect_matching_row_addresses(db, "t", where("m = 1"), 0, nullptr)),
            "schema error: no column `m`");
  EXPECT_EQ(error_text(collect_matching_row_addresses(db, "u", where("n = 1"), 0, nullptr)),
            "table not found: u");
  // With known names, an empty table gives an empty match list.
  EXPECT_EQ(collect_matching_row_addresses(db, "t", where("n = 1"), 0, nullptr)->size(), 0u);
}

TEST(TableScans, BudgetAllowsExactlyItsScannedRows) {
  Database db = database_with_rows(5);
  auto ended = collect_matching_row_addresses(db, "t", where("n = 5"), db.clock, nullptr);
  ASSERT_TRUE(end_row_versions(db, "t", *ended));
  // Five stored versions, four visible: COUNT(*) charges every version it meets.
  QueryBudget exact(QueryLimits{5, kMax, kMax, std::nullopt});
  EXPECT_EQ(scan_table_chain(db, "t", std::nullopt, &exact), 4u);
  EXPECT_EQ(exact.scanned_rows, 5u);
  QueryBudget short_by_one(QueryLimits{4, kMax, kMax, std::nullopt});
  EXPECT_EQ(error_text(scan_table_chain(db, "t", std::nullopt, &short_by_one)),
            "query resource limit exceeded: scanned more than 4 rows");

  QueryBudget collect(QueryLimits{5, kMax, kMax, std::nullopt});
  // The walk goes past the two matches and charges all five stored versions, the ended one
  // included.
  ASSERT_TRUE(collect_matching_row_addresses(db, "t", where("n < 3"), db.clock, &collect));
  EXPECT_EQ(collect.scanned_rows, 5u);
  // Two kept rows of (Int, 3-byte text): 24 + 32 + 35 bytes each.
  EXPECT_EQ(collect.materialized_bytes, 2u * 91);
  // The first kept row fits the 91-byte limit exactly; the second exceeds it.
  QueryBudget bytes(QueryLimits{kMax, 91, kMax, std::nullopt});
  EXPECT_EQ(error_text(collect_matching_row_addresses(db, "t", where("n < 3"), db.clock, &bytes)),
            "query resource limit exceeded: materialized more than 91 bytes");
  // Matches for n < 3 come early, yet the scan still charges every version and fails at the fifth.
  QueryBudget rows(QueryLimits{4, kMax, kMax, std::nullopt});
  EXPECT_EQ(error_text(collect_matching_row_addresses(db, "t", where("n < 3"), db.clock, &rows)),
            "query resource limit exceeded: scanned more than 4 rows");
}

// The collection of matches for UPDATE and DELETE and the row scan of SELECT are two scans of
// one job: on an indexed table and an unindexed twin with ended versions, at two snapshots, with
// no budget, a roomy one and tight ones, both keep the same rows in the same order, charge the
// same and fail with the same error.
TEST(TableScans, MatchesAreTheRowsOfTheSelectScan) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE indexed (a, b, c)");
  must_run(db, "CREATE INDEX ON indexed (a)");
  must_run(db, "CREATE TABLE plain (a, b, c)");
  // The 300-character text makes the 2000-byte limit trip on some predicates.
  const std::vector<std::string> pool = {"NULL", "-3", "0", "1", "2", "5", "1.0", "2.5",
                                         "'a'", "'b5'", "'" + std::string(300, 'z') + "'"};
  // A fixed seed makes the inserted rows the same on every run.
  std::mt19937_64 rng(34);
  for (int n = 0; n < 400; ++n) {
    const std::string values = "(" + pool[rng() % pool.size()] + ", " +
                               pool[rng() % pool.size()] + ", " + std::to_string(n) + ")";
    must_mutate(db, "INSERT INTO indexed VALUES " + values);
    must_mutate(db, "INSERT INTO plain VALUES " + values);
  }
  // Taken before the deletes, so this snapshot still sees every inserted row.
  const uint64_t before_ends = db.clock;
  must_run(db, "DELETE FROM indexed WHERE c < 60 OR a = 2");
  must_run(db, "DELETE FROM plain WHERE c < 60 OR a = 2");
  // Includes a value never stored and an unknown column (zz), which must fail the same way on both
  // scans.
  const char* predicates[] = {"a = 1",        "a = 1.0",        "a > 'a'",  "a IS NULL",
                              "b < 2 AND c > 100", "a = 1 OR b = 5", "c = 399", "a = 7",
                              "zz = 1",       "a <> 5 AND b BETWEEN 0 AND 2"};
  int kept = 0;
  int refused = 0;
  for (const char* table : {"indexed", "plain"}) {
    for (const char* text : predicates) {
      const Predicate predicate = where(text);
      for (const uint64_t snapshot : {before_ends, db.clock}) {
        // Limit sets 0 to 3: no budget, an unlimited one, 150 scanned rows, and 2000 materialized
        // bytes.
        for (int limits = 0; limits < 4; ++limits) {
          SCOPED_TRACE(std::string(table) + " WHERE " + text + " at " + std::to_string(snapshot) +
                       " limits " + std::to_string(limits));
          // Called once per scan so that each gets a fresh budget with its own counters.
          const auto budget_of = [&]() -> std::optional<QueryBudget> {
            if (limits == 0) return std::nullopt;
            if (limits == 1) return QueryBudget(QueryLimits{kMax, kMax, kMax, std::nullopt});
            if (limits == 2) return QueryBudget(QueryLimits{150, kMax, kMax, std::nullopt});
            return QueryBudget(QueryLimits{kMax, 2000, kMax, std::nullopt});
          };
          std::optional<QueryBudget> collect_budget = budget_of();
          std::optional<QueryBudget> scan_budget = budget_of();
          const Result<MatchList> matches = collect_matching_row_addresses(
              db, table, predicate, snapshot, collect_budget ? &*collect_budget : nullptr);
          const Result<TableRows> rows = scan_table_rows(db, table, &predicate, snapshot,
                                                         scan_budget ? &*scan_budget : nullptr);
          ASSERT_EQ(matches.has_value(), rows.has_value())
              << error_text(matches) << " / " << error_text(rows);
          if (!matches) {
            EXPECT_EQ(error_text(matches), error_text(rows));
            ++refused;
            continue;
          }
          std::vector<std::vector<Value>> matched;
          for (const MatchedRow& match : *matches) matched.push_back(match.values);
          EXPECT_EQ(matched, rows->rows);
          // Charges are compared only when a budget was given.
          if (collect_budget) {
            EXPECT_EQ(collect_budget->scanned_rows, scan_budget->scanned_rows);
            EXPECT_EQ(collect_budget->materialized_bytes, scan_budget->materialized_bytes);
          }
          kept += static_cast<int>(matched.size());
        }
      }
    }
  }
  // These lower bounds make sure the loop really kept many rows and also hit refusals, so both
  // branches were tested.
  EXPECT_GT(kept, 2000);
  EXPECT_GT(refused, 20);
}

TEST(TableScans, CancelledBudgetStopsAtTheFirstVersion) {
  Database db = database_with_rows(3);
  auto flag = std::make_shared<CancelFlag>();
  flag->set();
  // The flag is set before the scan, so the very first version charge is refused.
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt}, flag);
  EXPECT_EQ(error_text(collect_matching_row_addresses(db, "t", where("n = 1"), db.clock, &budget)),
            "database operation was cancelled");
  EXPECT_EQ(error_text(scan_table_chain(db, "t", std::nullopt, &budget)),
            "database operation was cancelled");
  // The cancelled charges counted nothing.
  EXPECT_EQ(budget.scanned_rows, 0u);
  // An empty table charges nothing and so is not stopped.
  add_table(db, "empty", {"n"});
  EXPECT_EQ(scan_table_chain(db, "empty", std::nullopt, &budget), 0u);
}

TEST(TableScans, RetrievalLoadSeesOnlyVisibleRowsAndChargesEveryVersion) {
  Database db = database_with_rows(4);
  auto ended = collect_matching_row_addresses(db, "t", where("n = 2"), db.clock, nullptr);
  ASSERT_TRUE(end_row_versions(db, "t", *ended));
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt});
  std::vector<int64_t> seen;
  // Calls the action once per visible row, passing the values in chain order. The ended row is
  // skipped but still charged.
  ASSERT_TRUE(load_visible_table_rows(db.cache, db.tables.find("t")->second, db.blobs, budget,
                                      db.clock, [&](std::vector<Value>& values) -> Status {
                                        seen.push_back(values[0].as_int());
                                        return ok();
                                      }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(budget.scanned_rows, 4u);
}

// Without a budget the count keeps its tally inside the walk; with one, every version goes
// through the charged row action. Both must give the same count at every snapshot, and the same
// error when the chain disagrees with the catalog.
void expect_counts_agree(Database& db, const std::string& stage) {
  SCOPED_TRACE(stage);
  ASSERT_EQ(db.tables.count("t"), 1u);
  // Snapshots run from 0 to one past the clock, covering every stamp in the table's history.
  for (uint64_t s = 0; s <= db.clock + 1; ++s) {
    QueryBudget unlimited(QueryLimits{kMax, kMax, kMax, std::nullopt});
    const Result<uint64_t> charged = scan_table_chain(db, "t", s, &unlimited);
    ASSERT_TRUE(charged) << error_text(charged);
    EXPECT_EQ(scan_table_chain(db, "t", s, nullptr), *charged) << "snapshot " << s;
  }
  Table& table = db.tables.find("t")->second;
  // Raising the declared version count makes the catalog disagree with the chain. Both counts must
  // then fail, and with the same message. The count is restored afterward so that later checks see
  // a consistent table.
  table.row_versions += 1;
  QueryBudget unlimited(QueryLimits{kMax, kMax, kMax, std::nullopt});
  const std::string charged = error_text(scan_table_chain(db, "t", std::nullopt, &unlimited));
  EXPECT_NE(charged.find("record version(s), page chain contains"), std::string::npos) << charged;
  EXPECT_EQ(error_text(scan_table_chain(db, "t", std::nullopt, nullptr)), charged);
  table.row_versions -= 1;
}

// Rows over several pages, then updates and deletes that end versions on most of them.
void fill_and_rewrite(Database& db) {
  must_run(db, "CREATE TABLE t (n, label)");
  for (int n = 1; n <= 300; ++n) {
    must_mutate(db, "INSERT INTO t VALUES (" + std::to_string(n) + ", '" +
                        std::string(40, char('a' + n % 26)) + "')");
  }
  // The update ends the versions of rows 40 to 160 and appends their replacements, so the chain
  // holds more versions than live rows.
  must_mutate(db, "UPDATE t SET label = 'short' WHERE n BETWEEN 40 AND 160");
  must_mutate(db, "DELETE FROM t WHERE n > 250");
  must_mutate(db, "DELETE FROM t WHERE n = 7");
}

TEST(TableScans, PlainCountAgreesWithTheChargedWalkAcrossHistory) {
  Database db = open_memory();
  fill_and_rewrite(db);
  ASSERT_NE(db.tables.find("t")->second.first_page, db.tables.find("t")->second.tail_id);
  expect_counts_agree(db, "memory");

  ASSERT_TRUE(run_sql(db, "BEGIN"));
  // Changes made inside the open transaction must be counted consistently before rollback, and
  // must be gone after it.
  must_mutate(db, "UPDATE t SET n = 1000 WHERE n < 100");
  must_mutate(db, "INSERT INTO t VALUES (5000, 'inside')");
  expect_counts_agree(db, "inside a transaction");
  ASSERT_TRUE(run_sql(db, "ROLLBACK"));
  expect_counts_agree(db, "after rollback");

  // Exports the database and imports it, so the count works from a rebuilt table rather than the
  // live one.
  const Result<std::vector<uint8_t>> image = export_image(db);
  ASSERT_TRUE(image) << error_text(image);
  Result<Database> imported = import_image(*image);
  ASSERT_TRUE(imported) << error_text(imported);
  expect_counts_agree(*imported, "imported image");
}

// Random writes, committed and rolled back, each followed by the check that the count (which
// keeps its stamp summary across statements) agrees with the charged walk at every snapshot.
TEST(TableScans, PlainCountAgreesWithTheChargedWalkThroughRandomWrites) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (n, label)");
  // A fixed seed keeps the sequence of writes the same on every run.
  std::mt19937_64 random(11);
  int next = 0;
  const auto write = [&] {
    // Ops 0 and 1 insert 25 rows each; op 2 updates and op 3 deletes the 31 numbers from a random
    // low bound.
    const uint64_t op = random() % 4;
    if (op < 2) {
      for (int i = 0; i < 25; ++i, ++next) {
        must_mutate(db, "INSERT INTO t VALUES (" + std::to_string(next) + ", '" +
                            std::string(random() % 40, 'x') + "')");
      }
    } else {
      const int low = next == 0 ? 0 : static_cast<int>(random() % next);
      const std::string range = std::to_string(low) + " AND " + std::to_string(low + 30);
      must_run(db, op == 2 ? "UPDATE t SET label = 'u' WHERE n BETWEEN " + range
                           : "DELETE FROM t WHERE n BETWEEN " + range);
    }
  };
  for (int round = 0; round < 16; ++round) {
    // Kind 0 runs one write on its own. Kind 1 commits two writes in a transaction, and kind 2
    // rolls two writes back.
    const uint64_t kind = random() % 3;
    if (kind == 0) {
      write();
    } else {
      ASSERT_TRUE(run_sql(db, "BEGIN"));
      write();
      write();
      expect_counts_agree(db, "round " + std::to_string(round) + " inside");
      ASSERT_TRUE(run_sql(db, kind == 1 ? "COMMIT" : "ROLLBACK"));
    }
    expect_counts_agree(db, "round " + std::to_string(round));
  }
}

class TableScansOnWorkspaceTest : public testing_platform::ScratchDirTest {};

TEST_F(TableScansOnWorkspaceTest, PlainCountAgreesWithTheChargedWalkAfterReopen) {
  {
    Result<Database> db = open_workspace(dir_ / "ws");
    ASSERT_TRUE(db) << error_text(db);
    fill_and_rewrite(*db);
    expect_counts_agree(*db, "workspace");
  }
  Result<Database> reopened = open_workspace(dir_ / "ws");
  ASSERT_TRUE(reopened) << error_text(reopened);
  // The reopened count is built from what was stored on disk.
  expect_counts_agree(*reopened, "reopened workspace");
}

}  // namespace
}  // namespace zq
