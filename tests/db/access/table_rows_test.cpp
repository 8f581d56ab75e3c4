/*
 * Tests the table row reader that picks between an index lookup and a walk of the page chain, plus
 * the equality count behind UNIQUE checks and the ordered index fetch. Each test builds an
 * in-memory database through the shared fixture helpers, appends rows, and ends some versions
 * through end_matching. Rows are then read back at the current clock or at an earlier snapshot.
 * The index path is judged by comparing it with an unindexed twin table, with count_table_rows, or
 * with hand-traced key orders. Budget counters are compared alongside results, so both paths must
 * charge the same amounts as well as return the same rows.
 */
#include "db/access/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/access/table_scans.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "support/database_fixture.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::D;
using testing::error_text;
using testing::I;
using testing::N;
using testing::Rows;
using testing::T;
using testing::where;

// Used for every limit that should never trip, so a budget only counts what it is charged.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Orders rows with compare_value_slices so two scans can be compared as sets, since the index path
// and the chain walk may return the same rows in different orders.
Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return compare_value_slices(a, b) < 0; });
  return rows;
}

// Runs scan_table_rows with no budget, at the given snapshot or at the current state when none is
// given. On failure it records a non-fatal expectation with the predicate text and returns no
// rows, so the calling comparison still runs.
Rows scan(Database& db, const std::string& table, const std::string& text,
          std::optional<uint64_t> snapshot = std::nullopt) {
  const Predicate predicate = where(text);
  auto rows = scan_table_rows(db, table, &predicate, snapshot, nullptr);
  EXPECT_TRUE(rows) << text << ": " << error_text(rows);
  return rows ? rows->rows : Rows{};
}

// Ends, under one call, every version that matches the predicate at the current clock.
void end_matching(Database& db, const std::string& table, const std::string& text) {
  auto matches = collect_matching_row_addresses(db, table, where(text), db.clock, nullptr);
  ASSERT_TRUE(matches);
  ASSERT_TRUE(end_row_versions(db, table, *matches));
}

// The same rows in an indexed table and an unindexed twin, some of them ended: every predicate
// gives the same rows by the index path as by the chain walk, now and at earlier snapshots.
TEST(TableRows, IndexPathAndChainWalkGiveTheSameRows) {
  Database db = open_memory();
  testing::create_table(db, "indexed", {"a", "b", "c"});
  testing::create_table(db, "plain", {"a", "b", "c"});
  // Indexing column operator[] here creates the index entries for a and b before any row is
  // appended, so every later append goes into them; the plain table gets no index.
  db.tables.find("indexed")->second.column_indexes["a"];
  db.tables.find("indexed")->second.column_indexes["b"];
  // Mixes null, integers, decimals, texts and a blob so that predicates compare across types and
  // indexed keys collide often.
  const std::vector<Value> pool = {N(),
                                   I(-3),
                                   I(0),
                                   I(1),
                                   I(2),
                                   I(5),
                                   D(1'000000),
                                   D(2'500000),
                                   D(-3'000000),
                                   T("a"),
                                   T("b5"),
                                   T("zz"),
                                   Value::blob({7})};
  // A fixed seed keeps the 300 rows the same on every run.
  std::mt19937 rng(11);
  auto pick = [&] { return pool[rng() % pool.size()]; };
  for (int n = 0; n < 300; ++n) {
    // Column c carries the row number, so every row is distinct and the sorted comparison checks
    // exact rows, not just counts.
    std::vector<Value> row = {pick(), pick(), I(n)};
    ASSERT_TRUE(append_row(db, "indexed", row));
    ASSERT_TRUE(append_row(db, "plain", row));
  }
  // Taken before any version is ended, so scans at this snapshot must still see all 300 rows in
  // both tables.
  const uint64_t before_ends = db.clock;
  // Each predicate ends rows in both tables alike, keeping their histories identical.
  for (const char* ended : {"c < 40", "a = 1", "b > 'a' AND c > 200"}) {
    end_matching(db, "indexed", ended);
    end_matching(db, "plain", ended);
  }

  // Covers equality across numeric types, NULL equality, reversed and cross-type BETWEEN ranges,
  // OR, IN, <> and NOT BETWEEN, where the index path must either narrow correctly or leave the
  // filtering to the predicate.
  const char* predicates[] = {"a = 1",
                              "a = 1.0",
                              "a = 2.5",
                              "a = 'a'",
                              "a = NULL",
                              "a > 1",
                              "a >= 1",
                              "a < 2.5",
                              "a <= 'b5'",
                              "b > 0 AND b < 5",
                              "a BETWEEN 0 AND 2",
                              "a BETWEEN 'a' AND 'zz'",
                              "a BETWEEN 5 AND 0",
                              "a > -3 AND b = 2",
                              "a = 1 AND b = 1",
                              "(a = 1 OR b = 2) AND c > 100",
                              "a IN (1, 2) AND b >= 0",
                              "a > 'a' AND a < 1",
                              "a <> 2 AND b < 1",
                              "b = -3.0 AND a >= -3",
                              "a IS NULL AND b = 5",
                              "a NOT BETWEEN 0 AND 2 AND b <= 2"};
  for (const char* text : predicates) {
    EXPECT_EQ(sorted(scan(db, "indexed", text)), sorted(scan(db, "plain", text))) << text;
    EXPECT_EQ(sorted(scan(db, "indexed", text, before_ends)),
              sorted(scan(db, "plain", text, before_ends)))
        << text;
  }
}

TEST(TableRows, ScanChecksPredicateColumnsFirstAndChainOnlyWhenWalking) {
  Database db = open_memory();
  testing::create_table(db, "t", {"a", "b"});
  // A missing table is reported before anything else is looked at.
  EXPECT_EQ(error_text(scan_table_rows(db, "missing", nullptr, std::nullopt, nullptr)),
            "table not found: missing");
  const Predicate unknown = where("z = 1");
  EXPECT_EQ(error_text(scan_table_rows(db, "t", &unknown, std::nullopt, nullptr)),
            "schema error: no column `z`");
  // The index on a is created before the append, so the appended row is in it.
  db.tables.find("t")->second.column_indexes["a"];
  ASSERT_TRUE(append_row(db, "t", {I(1), I(2)}));
  // A declared version count the chain does not hold is caught by the walk only.
  db.tables.find("t")->second.row_versions += 1;
  const Predicate by_index = where("a = 7");
  // The index on a has no key 7, so no candidate is read, the chain is never walked and the bad
  // version count goes unnoticed.
  EXPECT_EQ(scan_table_rows(db, "t", &by_index, std::nullopt, nullptr)->rows.size(), 0u);
  const Predicate by_walk = where("b = 7");
  // Column b has no index, so the scan walks the chain and finds one version where two are
  // declared.
  EXPECT_EQ(error_text(scan_table_rows(db, "t", &by_walk, std::nullopt, nullptr)),
            "data corruption: manifest declares 2 record version(s), page chain contains 1");
}

// The equality count of the UNIQUE checks against count_table_rows with the same predicate, on
// an indexed and an unindexed column: same counts (numeric twins, ended versions included) and
// same budget charges.
TEST(TableRows, EqualityCountMatchesPredicateCount) {
  Database db = open_memory();
  testing::create_table(db, "t", {"a", "b"});
  db.tables.find("t")->second.column_indexes["a"];
  // Holds an integer and decimal that compare equal and a repeated text, so counts must join
  // numeric twins and count duplicates.
  const std::vector<Value> keys = {I(1), D(1'000000), I(2), T("x"), T("x"), I(3), D(2'500000)};
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(append_row(db, "t", {keys[i], keys[i]}));
  }
  end_matching(db, "t", "a = 3");
  end_matching(db, "t", "a = 'x'");
  // Probes include values present only through a twin and values not stored at all.
  const std::vector<Value> probes = {I(1), D(1'000000), I(2), D(2'000000), T("x"),
                                     I(3), D(2'500000), I(9), T("y")};
  for (const char* column : {"a", "b"}) {
    for (const Value& probe : probes) {
      const std::string label = std::string(column) + " = " + format_value(probe);
      const Predicate predicate = make_equality_predicate(column, probe);
      // Roomy limits, then limits that one candidate or one scanned row already exceeds.
      for (const QueryLimits& limits : {QueryLimits{1000, 1'000'000, 1000, std::nullopt},
                                        QueryLimits{1, 1'000'000, 1000, std::nullopt}}) {
        QueryBudget fast_budget(limits);
        QueryBudget slow_budget(limits);
        auto fast = count_rows_equal_to(db, "t", column, probe, &fast_budget);
        auto slow = count_table_rows(db, "t", &predicate, std::nullopt, &slow_budget);
        // Both paths must succeed together or fail together; when they fail, the messages must
        // match.
        ASSERT_EQ(fast.has_value(), slow.has_value()) << label;
        if (fast) {
          EXPECT_EQ(*fast, *slow) << label;
        } else {
          EXPECT_EQ(error_text(fast), error_text(slow)) << label;
        }
        // Charges are compared after failures too, so the fast count must stop at the same point
        // as the predicate count.
        EXPECT_EQ(fast_budget.scanned_rows, slow_budget.scanned_rows) << label;
        EXPECT_EQ(fast_budget.materialized_bytes, slow_budget.materialized_bytes) << label;
      }
    }
  }
  // The integer 1 and its decimal twin both count.
  EXPECT_EQ(*count_rows_equal_to(db, "t", "a", I(1), nullptr), 2u);
  // The only row with key 3 was ended, and ended versions are not counted.
  EXPECT_EQ(*count_rows_equal_to(db, "t", "a", I(3), nullptr), 0u);
  EXPECT_EQ(error_text(count_rows_equal_to(db, "missing", "a", I(1), nullptr)),
            "table not found: missing");
}

// Eight rows keyed by k, with n holding the append position 0 to 7. Keys mix nulls, integers, a
// decimal and a text, and include duplicates. The row with n = 5 is ended, so reads must skip it.
class OrderedIndexScan : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::create_table(db_, "t", {"k", "n"});
    db_.tables.find("t")->second.column_indexes["k"];
    const std::vector<Value> keys = {I(3), N(), D(1'000000), I(1), T("x"), I(2), I(3), N()};
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(append_row(db_, "t", {keys[i], I(static_cast<int64_t>(i))}));
    }
    end_matching(db_, "t", "n = 5");  // the row with key 2
  }

  // Fetches rows ordered by k at the current state, keeping at most stop rows when stop is given,
  // and returns their n values so the order can be checked.
  std::vector<int64_t> order(bool descending, std::optional<uint64_t> stop,
                             QueryBudget* budget = nullptr) {
    auto rows =
        fetch_rows_by_index(db_, "t", OrderKey{"k", descending}, std::nullopt, stop, budget);
    EXPECT_TRUE(rows) << error_text(rows);
    std::vector<int64_t> out;
    if (rows) {
      for (const auto& row : rows->rows) out.push_back(row[1].as_int());
    }
    return out;
  }

  Database db_ = open_memory();
};

TEST_F(OrderedIndexScan, RowsComeInKeyOrderWithNullFirstAscendingAndLastDescending) {
  // Keys in storage order: Null (1, 7), Int 1 (3), Int 3 (0, 6), Decimal 1 (2), Text x (4).
  EXPECT_EQ(order(false, std::nullopt), (std::vector<int64_t>{1, 7, 3, 0, 6, 2, 4}));
  // Descending reverses the key groups but keeps equal keys in append order, as in 0 before 6 and
  // 1 before 7.
  EXPECT_EQ(order(true, std::nullopt), (std::vector<int64_t>{4, 2, 0, 6, 3, 1, 7}));
}

TEST_F(OrderedIndexScan, StopsReadingOnceEnoughRowsAreKept) {
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt});
  // Three rows are kept and exactly three are read, so the fetch does not read ahead of the stop.
  EXPECT_EQ(order(false, 3, &budget), (std::vector<int64_t>{1, 7, 3}));
  EXPECT_EQ(budget.scanned_rows, 3u);
  // The ended version with key 2 is read (and charged) but not kept.
  QueryBudget past_ended(QueryLimits{kMax, kMax, kMax, std::nullopt});
  // Descending reads 4, 2, 0, 6, then the ended 5, then 3: six reads for five kept rows.
  EXPECT_EQ(order(true, 5, &past_ended), (std::vector<int64_t>{4, 2, 0, 6, 3}));
  EXPECT_EQ(past_ended.scanned_rows, 6u);
  QueryBudget none(QueryLimits{kMax, kMax, kMax, std::nullopt});
  // A stop of zero returns nothing and reads nothing.
  EXPECT_EQ(order(false, 0, &none), (std::vector<int64_t>{}));
  EXPECT_EQ(none.scanned_rows, 0u);
}

TEST_F(OrderedIndexScan, ReadsAtTheGivenSnapshot) {
  // Snapshot 6 sees only n = 0 to 5, so the rows with n = 6 and 7 are absent and n = 5 is still
  // present.
  auto rows = fetch_rows_by_index(db_, "t", OrderKey{"k", false}, 6, std::nullopt, nullptr);
  ASSERT_TRUE(rows);
  std::vector<int64_t> numbers;
  for (const auto& row : rows->rows) numbers.push_back(row[1].as_int());
  // The version with key 2 was ended after snapshot 6.
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 3, 5, 0, 2, 4}));
}

}  // namespace
}  // namespace zq
