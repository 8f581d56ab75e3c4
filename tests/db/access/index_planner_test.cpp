/*
 * Tests select_rows_by_index, the step that turns a WHERE into candidate row addresses from column
 * indexes. Each test builds an in-memory table with chosen columns indexed, runs WHERE text
 * through the planner and compares the slots of the returned addresses with expected row numbers.
 * The tests cover equality probes that also find the numeric twin of a key (Int 5 and Decimal
 * 5.0), ranges across value kinds, and predicates for which the planner reports that no index
 * applies. They also cover the choice between two usable indexes, duplicated addresses in a stored
 * index, and how candidates are charged to a budget.
 */
#include "db/access/index_planner.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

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
using testing::T;
using testing::where;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A table whose listed columns carry column indexes, filled with `rows`.
Database indexed_table(std::vector<std::string> columns, std::vector<std::string> indexed,
                       const std::vector<std::vector<Value>>& rows) {
  Database db = open_memory();
  testing::create_table(db, "t", std::move(columns));
  // operator[] default-constructs an empty index for the column before any row is appended, so the
  // appends below fill it.
  for (const std::string& c : indexed) db.tables.find("t")->second.column_indexes[c];
  for (const auto& row : rows) EXPECT_TRUE(append_row(db, "t", row));
  return db;
}

std::optional<std::vector<RowAddress>> candidates(const Database& db, const std::string& text,
                                                  QueryBudget* budget = nullptr) {
  auto found = select_rows_by_index(db.tables.find("t")->second, where(text), budget);
  // A failed selection is recorded as a test failure and then treated like no index applying, so
  // the expectations that follow still run.
  EXPECT_TRUE(found) << error_text(found);
  return found ? *found : std::nullopt;
}

// The slot numbers of candidates on the table's one page, i.e. the 0-based row numbers.
std::vector<uint64_t> row_numbers(const std::optional<std::vector<RowAddress>>& addresses) {
  std::vector<uint64_t> out;
  if (addresses) {
    // The mask keeps the low 16 bits, the slot; because every table here fits on one page, the
    // slot is the order of append.
    for (const RowAddress a : *addresses) out.push_back(a & 0xffff);
  }
  return out;
}

TEST(IndexPlanner, EqualityProbesTheKeyAndItsNumericTwin) {
  Database db = indexed_table({"id"}, {"id"},
                              {{I(5)}, {D(5'000000)}, {I(6)}, {D(5'500000)}, {T("5")}, {N()}});
  // The literal's own kind is probed first and its twin after it: Int row 0, then Decimal row 1.
  EXPECT_EQ(row_numbers(candidates(db, "id = 5")), (std::vector<uint64_t>{0, 1}));
  // With a Decimal literal the order flips: Decimal row 1 first, then Int row 0.
  EXPECT_EQ(row_numbers(candidates(db, "id = 5.0")), (std::vector<uint64_t>{1, 0}));
  // 5.5 has no whole value, so there is no Int twin to probe.
  EXPECT_EQ(row_numbers(candidates(db, "id = 5.5")), (std::vector<uint64_t>{3}));
  // A text literal matches only the text key; no numeric twin is looked for.
  EXPECT_EQ(row_numbers(candidates(db, "id = '5'")), (std::vector<uint64_t>{4}));
  // x = NULL alone probes the Null key; its rows are candidates that no evaluation keeps.
  EXPECT_EQ(row_numbers(candidates(db, "id = NULL")), (std::vector<uint64_t>{5}));
  // In a conjunction the Null comparison constrains to nothing at all.
  EXPECT_EQ(row_numbers(candidates(db, "id = NULL AND id >= 0")), (std::vector<uint64_t>{}));
  // has_value separates "index applies, no candidates" from "no index applies", which row_numbers
  // would both print as empty.
  EXPECT_TRUE(candidates(db, "id = NULL AND id >= 0").has_value());
}

// The twin is looked for only where its kind can be among the keys; the kinds at the ends of
// the key range are the ones a wrong bound would miss.
TEST(IndexPlanner, NumericTwinIsFoundAtEitherEndOfTheKeyKinds) {
  struct Case {
    std::vector<std::vector<Value>> rows;
    const char* where;
    std::vector<uint64_t> expected;
  };
  // Each case puts the twin alone, next to a Null below it or a Text above it, or beside a
  // non-matching Int; the last case has no numeric key at all and yields an empty list.
  const Case cases[] = {
      {{{I(5)}}, "id = 5.0", {0}},
      {{{D(5'000000)}}, "id = 5", {0}},
      {{{I(5)}, {T("x")}}, "id = 5.0", {0}},
      {{{D(5'000000)}, {T("x")}}, "id = 5", {0}},
      {{{N()}, {I(5)}}, "id = 5.0", {1}},
      {{{N()}, {D(5'000000)}}, "id = 5", {1}},
      {{{I(6)}, {D(5'000000)}}, "id = 5", {1}},
      {{{I(6)}}, "id = 6", {0}},
      {{{T("x")}}, "id = 5", {}},
  };
  for (const Case& c : cases) {
    Database db = indexed_table({"id"}, {"id"}, c.rows);
    EXPECT_EQ(row_numbers(candidates(db, c.where)), c.expected) << c.where;
  }
}

TEST(IndexPlanner, RangesReadEveryVariantTheComparisonAccepts) {
  Database db = indexed_table(
      {"x"}, {"x"}, {{I(1)}, {I(9)}, {D(7'250000)}, {T("a")}, {T("z")}, {Value::blob({1})}, {N()}});
  // Texts and blobs compare greater than every number.
  EXPECT_EQ(row_numbers(candidates(db, "x > 5")), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  // Every number and 'a' lie below 'm'; 'z', the blob and the Null row do not.
  EXPECT_EQ(row_numbers(candidates(db, "x < 'm'")), (std::vector<uint64_t>{0, 1, 2, 3}));
  // Only the Decimal 7.25 lies between 2 and 8; the Ints 1 and 9 fall outside.
  EXPECT_EQ(row_numbers(candidates(db, "x BETWEEN 2 AND 8")), (std::vector<uint64_t>{2}));
  // Crossed bounds give an empty range, so no candidates.
  EXPECT_EQ(row_numbers(candidates(db, "x BETWEEN 10 AND 1")), (std::vector<uint64_t>{}));
  // The three bounds on x intersect to the open range from 1 to 9, which holds only 7.25.
  EXPECT_EQ(row_numbers(candidates(db, "x >= 1 AND x < 9 AND x > 1")), (std::vector<uint64_t>{2}));
}

TEST(IndexPlanner, NoIndexAppliesOutsideTheAndChainOrOnUnindexedColumns) {
  Database db = indexed_table({"a", "b", "c"}, {"a", "c"}, {{I(1), I(2), I(3)}});
  // Each text is an OR, an IN, a negated range, an inequality, a LIKE, an IS NULL, a comparison on
  // the unindexed b, or a qualified name that no index is stored under.
  for (const char* text : {"a = 1 OR a = 2", "a IN (1, 2)", "a NOT BETWEEN 1 AND 10", "b = 2",
                           "a <> 1", "a LIKE '1'", "a IS NULL", "t.a = 1"}) {
    EXPECT_FALSE(candidates(db, text).has_value()) << text;
  }
  // The OR conjunct is skipped, but c = 3 beside it still narrows through c's index.
  EXPECT_TRUE(candidates(db, "(a = 1 OR b = 2) AND c = 3").has_value());
}

TEST(IndexPlanner, MostSelectiveIndexWinsAndTiesGoToTheFirstName) {
  // a takes 1..8, b is 7 in rows 0 and 1 only.
  std::vector<std::vector<Value>> rows;
  for (int64_t n = 1; n <= 8; ++n) rows.push_back({I(n), I(n <= 2 ? 7 : 0)});
  Database db = indexed_table({"a", "b"}, {"a", "b"}, rows);
  // b = 7 gives two addresses and a's range gives seven (rows 1 to 7), so b's index is used.
  EXPECT_EQ(row_numbers(candidates(db, "a > 1 AND a < 10 AND b = 7")),
            (std::vector<uint64_t>{0, 1}));
  // Here a > 6 gives two addresses (values 7 and 8) against six for b = 0, so a's index wins.
  EXPECT_EQ(row_numbers(candidates(db, "a > 6 AND b = 0")), (std::vector<uint64_t>{6, 7}));
  // Two addresses each: a (rows 1, 2) sorts before b (rows 0, 1).
  EXPECT_EQ(row_numbers(candidates(db, "b = 7 AND a BETWEEN 2 AND 3")),
            (std::vector<uint64_t>{1, 2}));
}

TEST(IndexPlanner, AddressRepeatedInAStoredIndexIsReadOnce) {
  // No index is declared, so the one built below from hand-made pairs is the only index on a.
  Database db = indexed_table({"a"}, {}, {{I(1)}, {I(2)}});
  const RowAddress first = make_row_address(*db.tables.find("t")->second.first_page, 0);
  const std::pair<Value, std::vector<RowAddress>> pairs[] = {{I(1), {first, first}},
                                                             {I(2), {first}}};
  db.tables.find("t")->second.column_indexes["a"] = build_index_from_pairs(pairs);
  // The duplicate within one key yields a single candidate.
  EXPECT_EQ(row_numbers(candidates(db, "a = 1")), (std::vector<uint64_t>{0}));
  // The same address reached through two keys is also kept once.
  EXPECT_EQ(row_numbers(candidates(db, "a >= 1")), (std::vector<uint64_t>{0}));
}

TEST(IndexPlanner, CandidatesAreChargedBeforeTheyAreGathered) {
  std::vector<std::vector<Value>> rows;
  for (int64_t n = 0; n < 10; ++n) rows.push_back({I(n)});
  Database db = indexed_table({"a"}, {"a"}, rows);
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt});
  // Four candidates, each charged 8 bytes to materialized_bytes and nothing to scanned_rows.
  ASSERT_EQ(candidates(db, "a < 4", &budget)->size(), 4u);
  EXPECT_EQ(budget.materialized_bytes, 4u * 8);
  EXPECT_EQ(budget.scanned_rows, 0u);

  // The first limit caps the row candidates at 3, as the error text below shows.
  QueryBudget tight(QueryLimits{3, kMax, kMax, std::nullopt});
  const Table& table = db.tables.find("t")->second;
  // The four candidates for a < 4 exceed the cap, so the selection itself fails.
  EXPECT_EQ(error_text(select_rows_by_index(table, where("a < 4"), &tight)),
            "query resource limit exceeded: index produced more than 3 remaining row candidates");
  // A probe for the single key 1 on the same budget returns success.
  EXPECT_EQ(error_text(probe_index(table.column_indexes.find("a")->second, I(1), &tight)), "<ok>");
}

}  // namespace
}  // namespace zq
