/*
 * Exercises the two grouped evaluators over in-memory rows of the relation (g, x, name). One is
 * group_materialized_rows; the other is a stream opened by begin_grouped_stream, fed version by
 * version through accumulate_group_row and closed by finish_grouped_stream. expect_both_paths runs
 * each case through both and demands the same rows or the same error text. The tests pin down
 * aggregate values and rounding, overflow and type errors, group and output order, labels, HAVING
 * on the materialized path, snapshot visibility, budget charges and cancellation.
 */
#include "db/select/grouping.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/select/grouped_stream.h"
#include "db/select/projection.h"
#include "db/select/select_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::B;
using testing::D;
using testing::error_text;
using testing::I;
using testing::N;
using testing::parse_select;
using testing::T;

const std::vector<std::string> kNames = {"g", "x", "name"};

// A row of the relation above.
Row R(Value g, Value x, Value name = T("n")) {
  return {std::move(g), std::move(x), std::move(name)};
}

// Takes the rows by value because they are moved into the grouping call; HAVING is passed when the
// query has one.
Result<RowsResult> materialized(const std::string& sql, const std::vector<std::string>& names,
                                std::vector<Row> rows) {
  const SelectQuery q = parse_select(sql);
  ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                      reject_star_with_aggregates(q.projection));
  return group_materialized_rows(names, std::move(rows), items, q.group_by,
                                 q.having ? &*q.having : nullptr, q.order_by, q.distinct, q.limit,
                                 q.offset);
}

// One stored version as the table walk hands it over.
struct Version {
  uint64_t created;
  // 0 marks a version that has not ended.
  uint64_t ended;
  Row values;
};

// Items are validated when the stream begins, so a schema error can appear before any version is
// fed. Each version is then offered with its stamps, and the stream decides its visibility against
// snapshot.
Result<RowsResult> streamed_versions(const std::string& sql, const std::vector<std::string>& names,
                                     const std::vector<Version>& versions, uint64_t snapshot,
                                     QueryBudget* budget) {
  const SelectQuery q = parse_select(sql);
  ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                      reject_star_with_aggregates(q.projection));
  ZQ_ASSIGN_OR_RETURN(GroupingContext context,
                      begin_grouped_stream(names, items, q.group_by, q.order_by, q.distinct,
                                           q.limit, q.offset, snapshot, budget));
  for (const Version& v : versions) {
    ZQ_TRY(accumulate_group_row(context, v.created, v.ended, v.values));
  }
  return finish_grouped_stream(std::move(context));
}

Result<RowsResult> streamed(const std::string& sql, const std::vector<Row>& rows,
                            QueryBudget* budget = nullptr) {
  std::vector<Version> versions;
  // Created at 1, never ended, and read at snapshot 10, so every row is visible.
  for (const Row& row : rows) versions.push_back({1, 0, row});
  return streamed_versions(sql, kNames, versions, 10, budget);
}

struct Case {
  std::string sql;
  std::vector<Row> input;
  std::vector<Row> expected;
  std::string error;  // display text; empty when the query succeeds
};

// Both grouped paths must give the same rows or the same error.
void expect_both_paths(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Result<RowsResult> paths[] = {materialized(c.sql, kNames, c.input),
                                        streamed(c.sql, c.input)};
    for (const Result<RowsResult>& got : paths) {
      // The second array element is the streamed result, told apart by its address.
      const bool streaming = &got == &paths[1];
      if (c.error.empty()) {
        ASSERT_TRUE(got.has_value())
            << c.sql << (streaming ? " (streamed): " : ": ") << error_text(got);
        EXPECT_EQ(got->rows, c.expected) << c.sql << (streaming ? " (streamed)" : "");
      } else {
        EXPECT_EQ(error_text(got), c.error) << c.sql << (streaming ? " (streamed)" : "");
      }
    }
  }
}

// Two of these add to 2^63, one past the i64 maximum.
constexpr int64_t kHalfInt = int64_t{1} << 62;

TEST(Aggregates, CountSumMinMaxAvgOverNullsEmptyInputAndMixedVariants) {
  const std::string all_five = "SELECT COUNT(*), SUM(x), MIN(x), MAX(x), AVG(x) FROM t";
  // Over no rows an ungrouped query gives one row of 0 and NULLs, while a grouped one gives no
  // rows. SUM of only NULLs is NULL. Two 2^62 Ints overflow an Int SUM, but not AVG, whose Decimal
  // result is 2^62, nor a SUM that also sees a Decimal, which comes out as 2^63 * 1000000 + 1
  // millionths.
  expect_both_paths({
      {all_five, {}, {{I(0), N(), N(), N(), N()}}, ""},
      {all_five, {R(I(1), N()), R(I(1), N())}, {{I(2), N(), N(), N(), N()}}, ""},
      {"SELECT g, COUNT(*) FROM t GROUP BY g", {}, {}, ""},
      {"SELECT g, COUNT(*), COUNT(x), SUM(x) FROM t GROUP BY g",
       {R(I(1), N()), R(I(2), I(5)), R(I(1), N())},
       {{I(1), I(2), I(0), N()}, {I(2), I(1), I(1), I(5)}},
       ""},
      // Int and Decimal sums are kept apart; a Decimal anywhere makes the SUM a Decimal.
      {"SELECT SUM(x) FROM t", {R(N(), I(1)), R(N(), D(2500000))}, {{D(3500000)}}, ""},
      {"SELECT SUM(x) FROM t", {R(N(), I(1)), R(N(), I(-4))}, {{I(-3)}}, ""},
      {"SELECT SUM(x) FROM t",
       {R(N(), I(kHalfInt)), R(N(), I(kHalfInt))},
       {},
       "schema error: SUM overflowed i64"},
      {"SELECT AVG(x) FROM t",
       {R(N(), I(kHalfInt)), R(N(), I(kHalfInt))},
       {{D(static_cast<i128>(kHalfInt) * 1000000)}},
       ""},
      {"SELECT SUM(x) FROM t",
       {R(N(), I(kHalfInt)), R(N(), I(kHalfInt)), R(N(), D(1))},
       {{D(static_cast<i128>(kHalfInt) * 2000000 + 1)}},
       ""},
      // MIN and MAX compare Int with Decimal numerically and keep the first of equal values.
      {"SELECT MIN(x), MAX(x) FROM t", {R(N(), I(2)), R(N(), D(2000000))}, {{I(2), I(2)}}, ""},
      {"SELECT MIN(x), MAX(x) FROM t",
       {R(N(), I(5)), R(N(), T("a")), R(N(), D(-1))},
       {{D(-1), T("a")}},
       ""},
      {"SELECT MIN(name), MAX(name) FROM t",
       {R(N(), N(), T("b")), R(N(), N(), T("ab"))},
       {{T("ab"), T("b")}},
       ""},
  });
}

TEST(Aggregates, AvgIsADecimalRoundedHalfAwayFromZero) {
  struct AvgCase {
    std::vector<Value> values;
    Value expected;
  };
  // The mean is kept in millionths and rounded half away from zero. Ints 1, 1, 2 give 1.333333 and
  // 2, 3, 3 give 2.666667. Decimals of 1 and 2 millionths average 1.5 and round to 2, -1.5 rounds
  // to -2, and -4/3 rounds to -1.
  const std::vector<AvgCase> cases = {
      {{I(1), I(2)}, D(1500000)},       {{I(1), I(1), I(2)}, D(1333333)},
      {{I(2), I(3), I(3)}, D(2666667)}, {{D(1), D(2)}, D(2)},
      {{D(-1), D(-2)}, D(-2)},          {{D(-1), D(-1), D(-2)}, D(-1)},
      {{I(-1), I(-2)}, D(-1500000)},    {{I(7)}, D(7000000)},
      {{D(kI128Min)}, D(kI128Min)},
  };
  for (const AvgCase& c : cases) {
    std::vector<Row> rows;
    for (const Value& v : c.values) rows.push_back(R(N(), v));
    // Each value list becomes one case over rows whose g is NULL.
    expect_both_paths({{"SELECT AVG(x) FROM t", rows, {{c.expected}}, ""}});
  }
}

TEST(Aggregates, OverflowAndNonNumericInputsFailWithTheirMessages) {
  // An Int 1 counts as 1000000 millionths, so adding it to this Decimal exceeds the i128 range.
  // The message is then the combined-aggregate one, not the SUM or AVG one.
  const Value near_max = D(kI128Max - 5);
  expect_both_paths({
      {"SELECT SUM(x) FROM t",
       {R(N(), D(kI128Max)), R(N(), D(1))},
       {},
       "schema error: SUM overflowed"},
      {"SELECT AVG(x) FROM t",
       {R(N(), D(kI128Min)), R(N(), D(-1))},
       {},
       "schema error: AVG overflowed"},
      {"SELECT SUM(x) FROM t",
       {R(N(), near_max), R(N(), I(1))},
       {},
       "schema error: numeric aggregate overflowed"},
      {"SELECT AVG(x) FROM t",
       {R(N(), near_max), R(N(), I(1))},
       {},
       "schema error: numeric aggregate overflowed"},
      {"SELECT SUM(x) FROM t",
       {R(N(), I(1)), R(N(), T("a\"b\\c"))},
       {},
       "schema error: SUM requires numeric values, found Text(\"a\\\"b\\\\c\")"},
      {"SELECT AVG(x) FROM t",
       {R(N(), B({1, 2}))},
       {},
       "schema error: AVG requires numeric values, found Blob([1, 2])"},
      // COUNT, MIN and MAX take any variant.
      {"SELECT COUNT(x), MIN(x) FROM t",
       {R(N(), B({1})), R(N(), T("abc"))},
       {{I(2), T("abc")}},
       ""},
  });
}

TEST(Grouping, GroupsAreKeyedInStorageOrderAndFinishedInOrder) {
  // Int 1 and Decimal 1.000000 form separate groups. The NULL group comes first, and Int 1
  // precedes the Decimal; the Int group sums 10 + 40 = 50.
  const std::vector<Row> mixed = {R(I(1), I(10)), R(D(1000000), I(20)), R(N(), I(30)),
                                  R(I(1), I(40))};
  // Group sizes are a 1, b 2, c 1 and d 2. They drive the ORDER BY tie, DISTINCT and paging cases;
  // for example, LIMIT 2 OFFSET 1 over a, b, c, d gives b and c.
  const std::vector<Row> counts = {R(T("a"), N()), R(T("b"), N()), R(T("b"), N()),
                                   R(T("c"), N()), R(T("d"), N()), R(T("d"), N())};
  expect_both_paths({
      // Int 1 and Decimal 1.000000 are two groups; the Null group comes first.
      {"SELECT g, COUNT(*), SUM(x) FROM t GROUP BY g",
       mixed,
       {{N(), I(1), I(30)}, {I(1), I(2), I(50)}, {D(1000000), I(1), I(20)}},
       ""},
      // ORDER BY names output labels; ties keep group-key order.
      {"SELECT g, COUNT(*) AS n FROM t GROUP BY g ORDER BY n DESC",
       counts,
       {{T("b"), I(2)}, {T("d"), I(2)}, {T("a"), I(1)}, {T("c"), I(1)}},
       ""},
      {"SELECT DISTINCT COUNT(*) FROM t GROUP BY g", counts, {{I(1)}, {I(2)}}, ""},
      {"SELECT DISTINCT COUNT(*) FROM t GROUP BY g ORDER BY count DESC",
       counts,
       {{I(2)}, {I(1)}},
       ""},
      {"SELECT g FROM t GROUP BY g LIMIT 2 OFFSET 1", counts, {{T("b")}, {T("c")}}, ""},
      {"SELECT g FROM t GROUP BY g OFFSET 0", counts, {{T("a")}, {T("b")}, {T("c")}, {T("d")}}, ""},
      {"SELECT g FROM t GROUP BY g LIMIT 0", counts, {}, ""},
      // Several GROUP BY columns; a column item takes its key value.
      {"SELECT x, g, COUNT(*) FROM t GROUP BY g, x",
       {R(I(1), I(2)), R(I(1), I(1)), R(I(1), I(2))},
       {{I(1), I(1), I(1)}, {I(2), I(1), I(2)}},
       ""},
  });
}

TEST(Grouping, ValidationFailsBeforeAnyRowAndOnEmptyInput) {
  // Items, keys and ordering are checked before any row arrives, so every error appears with empty
  // input on both paths.
  expect_both_paths({
      {"SELECT name, COUNT(*) FROM t",
       {},
       {},
       "schema error: column `name` must appear in GROUP BY or inside an aggregate"},
      {"SELECT g, name FROM t GROUP BY g",
       {},
       {},
       "schema error: column `name` must appear in GROUP BY or inside an aggregate"},
      {"SELECT UPPER(name), COUNT(*) FROM t GROUP BY name",
       {},
       {},
       "query parse error: scalar expressions cannot yet be mixed with GROUP BY or aggregates"},
      {"SELECT g, COUNT(*) FROM t GROUP BY nosuch", {}, {}, "schema error: no column `nosuch`"},
      {"SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY x", {}, {}, "schema error: no column `x`"},
      {"SELECT SUM(nosuch) FROM t", {}, {}, "schema error: no column `nosuch`"},
      {"SELECT * FROM t GROUP BY g",
       {},
       {},
       "query parse error: SELECT * cannot be combined with GROUP BY or aggregates"},
  });
}

TEST(Grouping, LabelsAreAliasesColumnsOrAggregateNames) {
  // Input names carry the t. prefix, and both g and t.g resolve to t.g. A label keeps the query's
  // own spelling: a column gives its name, an aggregate its lowercase function with the argument
  // as written, COUNT(*) gives count, and an alias wins. AVG of 4 and 5 is 4.500000.
  const std::vector<std::string> names = {"t.g", "t.price"};
  auto got = materialized(
      "SELECT g, SUM(t.price), COUNT(*), AVG(price) AS mean, MAX(price) FROM t GROUP BY t.g", names,
      {{I(1), I(4)}, {I(1), I(5)}});
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(got->columns,
            (std::vector<std::string>{"g", "sum(t.price)", "count", "mean", "max(price)"}));
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(1), I(9), I(2), D(4500000), I(5)}}));
}

TEST(Having, FiltersFinishedGroupsAndStopsAsSoonAsDecided) {
  // Group 1 holds x 5 and -1 (count 2, sum 4, min -1), group 2 only NULL (sum NULL), and group 3
  // holds 7.
  const std::vector<Row> rows = {R(I(1), I(5)), R(I(1), I(-1)), R(I(2), N()), R(I(3), I(7))};
  struct HavingCase {
    std::string sql;
    std::vector<Row> expected;
    std::string error;
  };
  // A NULL comparison drops the group, so group 2 fails both SUM tests. A missing name is looked
  // up only when evaluated: g > 0 settles every OR, and g = 9 settles every AND, so nosuch is
  // never reached. With g = 1, group 2 must evaluate nosuch and fails.
  const std::vector<HavingCase> cases = {
      {"SELECT g FROM t GROUP BY g HAVING COUNT(*) > 1", {{I(1)}}, ""},
      {"SELECT g, COUNT(*) AS n FROM t GROUP BY g HAVING n > 1", {{I(1), I(2)}}, ""},
      {"SELECT g FROM t GROUP BY g HAVING SUM(x) > 0", {{I(1)}, {I(3)}}, ""},
      {"SELECT g FROM t GROUP BY g HAVING SUM(x) <> 4", {{I(3)}}, ""},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 9", {}, ""},
      {"SELECT g FROM t GROUP BY g HAVING g = 1 OR MIN(x) = 7", {{I(1)}, {I(3)}}, ""},
      {"SELECT g FROM t GROUP BY g HAVING g > 0 OR nosuch = 2", {{I(1)}, {I(2)}, {I(3)}}, ""},
      {"SELECT g FROM t GROUP BY g HAVING g = 1 OR nosuch = 2",
       {},
       "schema error: no column `nosuch`"},
      {"SELECT g FROM t GROUP BY g HAVING g = 9 AND nosuch = 2", {}, ""},
      // Names are output labels, not input columns.
      {"SELECT g FROM t GROUP BY g HAVING x > 1", {}, "schema error: no column `x`"},
      {"SELECT g FROM t GROUP BY g HAVING SUM(name) > 1",
       {},
       "schema error: SUM requires numeric values, found Text(\"n\")"},
  };
  for (const HavingCase& c : cases) {
    // Only the materialized path takes HAVING, since the streamed helper has no way to pass it.
    auto got = materialized(c.sql, kNames, rows);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.sql << ": " << error_text(got);
      EXPECT_EQ(got->rows, c.expected) << c.sql;
    } else {
      EXPECT_EQ(error_text(got), c.error) << c.sql;
    }
  }
}

TEST(GroupedStream, UsesOnlyVersionsVisibleAtTheSnapshotButChargesEveryOne) {
  // A version counts when it was created at or before the snapshot and has not ended at or before
  // it. At 5 that keeps the versions holding 10, 30 and 50, so group 1 sums 10 + 50.
  const std::vector<Version> versions = {
      {1, 0, R(I(1), I(10))},  // live
      {2, 5, R(I(1), I(20))},  // ended at 5: visible before it
      {4, 0, R(I(2), I(30))},  // created at 4
      {7, 0, R(I(3), I(40))},  // created after the snapshot
      {5, 6, R(I(1), I(50))},  // ended at 6
  };
  QueryBudget budget(QueryLimits{100, 1 << 20, 100, std::nullopt});
  auto got = streamed_versions("SELECT g, SUM(x) FROM t GROUP BY g", kNames, versions, 5, &budget);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(1), I(60)}, {I(2), I(30)}}));
  // All five offered versions are charged, visible or not.
  EXPECT_EQ(budget.scanned_rows, 5u);

  // At snapshot 4 the versions from stamps 1, 2 and 4 are visible; the one created at 5 is not.
  got = streamed_versions("SELECT COUNT(*) FROM t", kNames, versions, 4, nullptr);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->rows, (std::vector<Row>{{I(3)}}));
}

TEST(GroupedStream, BudgetChargesGroupsExtremesRowsAndScans) {
  const std::string one_group = "SELECT COUNT(*), SUM(x), MAX(x) FROM t";  // 24 + 3 x 96 = 312
  struct BudgetCase {
    std::string sql;
    std::vector<Row> rows;
    QueryLimits limits;
    std::string result;
  };
  // The group's empty key row costs 24 bytes, so cap 23 fails there with the general message,
  // while 311 admits the key and fails on the items' 3 x 96. The output row adds 120, so 431 fails
  // and 432 passes. A four-byte text key costs 24 + 36 = 60 and its item 96, so caps 59 and 155
  // fail at those two stages. For MIN(name) the group costs 120 and each three-byte text 35, so
  // cap 189 admits the first text but not the second.
  const std::vector<BudgetCase> cases = {
      {one_group,
       {},
       {10, 311, 10, std::nullopt},
       "query resource limit exceeded: aggregate groups exceed materialization budget"},
      {one_group,
       {},
       {10, 23, 10, std::nullopt},
       "query resource limit exceeded: materialized more than 23 bytes"},
      // The group's 312 bytes and then the output row: 24 + 3 x 32.
      {one_group,
       {},
       {10, 312 + 119, 10, std::nullopt},
       "query resource limit exceeded: materialized more than 431 bytes"},
      {one_group, {}, {10, 312 + 120, 10, std::nullopt}, "<ok>"},
      {one_group,
       {R(N(), I(1)), R(N(), I(2))},
       {1, 1000, 10, std::nullopt},
       "query resource limit exceeded: scanned more than 1 rows"},
      // A new group's key is charged as a row: 24 + (32 + 4), then 96 per item.
      {"SELECT name FROM t GROUP BY name",
       {R(N(), N(), T("abcd"))},
       {10, 59, 10, std::nullopt},
       "query resource limit exceeded: materialized more than 59 bytes"},
      {"SELECT name FROM t GROUP BY name",
       {R(N(), N(), T("abcd"))},
       {10, 60 + 95, 10, std::nullopt},
       "query resource limit exceeded: aggregate groups exceed materialization budget"},
      // Every text fed to MIN or MAX is charged, kept or not: 32 + 3 each.
      {"SELECT MIN(name) FROM t",
       {R(N(), N(), T("abc")), R(N(), N(), T("xyz"))},
       {10, 120 + 35 + 34, 10, std::nullopt},
       "query resource limit exceeded: aggregate extreme materialized more than 189 bytes"},
  };
  for (const BudgetCase& c : cases) {
    QueryBudget budget(c.limits);
    // error_text gives <ok> for a successful result, as the passing case expects.
    EXPECT_EQ(error_text(streamed(c.sql, c.rows, &budget)), c.result) << c.sql;
  }
}

TEST(GroupedStream, CancelFlagStopsTheGroupAdmission) {
  auto cancel = std::make_shared<CancelFlag>();
  // The flag is set before the stream starts, so even empty input ends with the cancellation
  // error.
  cancel->set();
  QueryBudget budget(QueryLimits{10, 1000, 10, std::nullopt}, cancel);
  EXPECT_EQ(error_text(streamed("SELECT COUNT(*) FROM t", {}, &budget)),
            "database operation was cancelled");
}

}  // namespace
}  // namespace zq
