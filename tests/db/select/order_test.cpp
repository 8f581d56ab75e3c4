/*
 * Checks row ordering: sort_rows resolves key names against the column names and then sorts
 * stably, keep_first_rows and TopRowSelector keep the first n rows in place or from a stream, and
 * project_select_rows pages with LIMIT and OFFSET. A std::stable_sort over compare_order_keys is
 * the reference that every bounded selection must match, ties included.
 */
#include "db/select/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/select/projection.h"
#include "db/select/select_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::D;
using testing::error_text;
using testing::I;
using testing::N;
using testing::T;

// Gathers one column of a result in row order, so a sorted column compares as one vector.
std::vector<Value> column_of(const std::vector<Row>& rows, size_t position) {
  std::vector<Value> out;
  for (const Row& row : rows) out.push_back(row.at(position));
  return out;
}

TEST(SortRows, OrdersByStorageOrderSoEveryIntPrecedesEveryDecimal) {
  const std::vector<std::string> names = {"x"};
  const std::vector<Row> input = {{I(10)}, {D(2500000)}, {N()}, {T("a")}, {I(-3)}};

  std::vector<Row> ascending = input;
  ASSERT_TRUE(sort_rows(ascending, names, std::vector<OrderKey>{{"x", false}}));
  // Ascending gives NULL first, then the Ints by value, then the Decimal after Int 10, then the
  // Text.
  EXPECT_EQ(column_of(ascending, 0), (std::vector<Value>{N(), I(-3), I(10), D(2500000), T("a")}));

  std::vector<Row> descending = input;
  ASSERT_TRUE(sort_rows(descending, names, std::vector<OrderKey>{{"x", true}}));
  // Descending reverses the whole order, so NULL moves to the end instead of staying first.
  EXPECT_EQ(column_of(descending, 0), (std::vector<Value>{T("a"), D(2500000), I(10), I(-3), N()}));
}

TEST(SortRows, LaterKeysBreakTiesAndEqualRowsKeepInputOrder) {
  const std::vector<std::string> names = {"a", "b", "id"};
  std::vector<Row> rows = {{I(2), I(1), I(0)}, {I(1), I(1), I(1)}, {I(2), I(5), I(2)},
                           {I(1), I(9), I(3)}, {I(1), I(1), I(4)}, {I(2), I(5), I(5)}};
  ASSERT_TRUE(sort_rows(rows, names, std::vector<OrderKey>{{"a", false}, {"b", true}}));
  // Traced: a ascending puts ids 1, 3, 4 before 0, 2, 5; b descending then puts 3 (b 9) before 1
  // and 4 (b 1), and 2 and 5 (b 5) before 0 (b 1); the pairs 1, 4 and 2, 5 tie on both keys and
  // keep their input order.
  EXPECT_EQ(column_of(rows, 2), (std::vector<Value>{I(3), I(1), I(4), I(2), I(5), I(0)}));
}

TEST(SortRows, UnknownOrAmbiguousKeyFailsEvenWithoutRows) {
  const std::vector<std::string> names = {"a.id", "b.id", "x"};
  std::vector<Row> none;
  EXPECT_EQ(error_text(sort_rows(none, names, std::vector<OrderKey>{{"nosuch", false}})),
            "schema error: no column `nosuch`");
  // The first key resolves, so the error comes from the second, because `id` matches both `a.id`
  // and `b.id`; with no rows at all, names are checked before any row is looked at.
  EXPECT_EQ(error_text(sort_rows(none, names, std::vector<OrderKey>{{"x", false}, {"id", true}})),
            "schema error: ambiguous column `id`");
  // No keys: nothing is resolved or moved.
  std::vector<Row> rows = {{I(3), I(2), I(1)}, {I(1), I(2), I(3)}};
  const std::vector<Row> before = rows;
  EXPECT_TRUE(sort_rows(rows, names, {}));
  EXPECT_EQ(rows, before);
}

// The top-N selections (in place and streaming) against the stable full sort, over data with many
// ties: every prefix length gives exactly the stable order's first rows, which is what makes paging
// stable.
TEST(KeepFirstRows, MatchesTheStableSortPrefixForEveryCount) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> small(0, 4);
  for (int round = 0; round < 20; ++round) {
    std::vector<Row> rows;
    const int count = 1 + round * 7;
    for (int i = 0; i < count; ++i) {
      const int kind = small(random);
      // Values 0 to 4 make many ties; the third column keeps the input position, so rows tying on
      // both keys still differ and a wrong tie order shows up.
      Value key = kind == 0 ? N() : kind == 1 ? D(small(random) * 1000000) : I(small(random));
      rows.push_back({std::move(key), I(small(random)), I(i)});
    }
    const std::vector<ResolvedOrderKey> keys = {{0, round % 2 == 1}, {1, false}};
    std::vector<Row> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&keys](const Row& a, const Row& b) {
      return compare_order_keys(a, b, keys) < 0;
    });
    // n runs from 0 to one past the row count, so empty and oversized counts both meet the clamped
    // prefix.
    for (int n = 0; n <= count + 1; ++n) {
      std::vector<Row> kept = rows;
      keep_first_rows(kept, keys, static_cast<uint64_t>(n));
      const std::vector<Row> expected(sorted.begin(),
                                      sorted.begin() + std::min<size_t>(n, sorted.size()));
      ASSERT_EQ(kept, expected) << "round " << round << " count " << n;

      // The streaming selection, fed through one reused buffer as a scan feeds it.
      TopRowSelector selector(keys, static_cast<uint64_t>(n));
      Row buffer;
      for (const Row& row : rows) {
        // The buffer is overwritten for each row, so the result can match only if the selector
        // copies what it keeps.
        buffer.assign(row.begin(), row.end());
        selector.offer(buffer);
      }
      ASSERT_EQ(selector.take_rows(), expected) << "streaming, round " << round << " count " << n;
    }
  }
}

// Pages fetched with LIMIT and growing OFFSETs (each taking the top-N path) concatenate to
// exactly the full ordered result, with every row once.
TEST(ProjectSelectRows, PagingThroughTiedRowsIsStable) {
  const std::vector<std::string> names = {"g", "id"};
  std::vector<Row> rows;
  for (int i = 0; i < 57; ++i) rows.push_back({I(i % 3), I(i)});
  SelectProjection all{SelectProjection::All{}};
  const std::vector<OrderKey> order = {{"g", true}};

  auto full = project_select_rows(names, rows, all, order, false, std::nullopt, 0);
  ASSERT_TRUE(full.has_value());
  std::vector<Row> paged;
  // Pages of 5 at offsets 0 to 55 make twelve pages, the last holding two rows.
  for (uint64_t offset = 0; offset < rows.size(); offset += 5) {
    auto page = project_select_rows(names, rows, all, order, false, 5, offset);
    ASSERT_TRUE(page.has_value());
    paged.insert(paged.end(), page->rows.begin(), page->rows.end());
  }
  EXPECT_EQ(paged, full->rows);
}

}  // namespace
}  // namespace zq
