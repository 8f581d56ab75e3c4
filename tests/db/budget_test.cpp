/*
 * Tests the query budget charges: scanned rows, materialized bytes under a fixed size rule, index
 * candidates against the remaining scan allowance, and result rows. It also covers the cancel flag
 * and the deadline. Each charge adds to a counter first and then checks the counter against its
 * limit, so a failing charge stays counted. Counters saturate at the maximum instead of wrapping.
 * Cancellation is checked before the deadline and before any counter moves.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "db/budget.h"
#include "platform/clock.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Builds a budget with no deadline and no cancel flag; result rows default to 10.
QueryBudget budget_with(uint64_t rows, uint64_t bytes, uint64_t result_rows = 10) {
  return QueryBudget(QueryLimits{rows, bytes, result_rows, std::nullopt});
}

TEST(QueryBudget, ScannedRowsPassAtTheLimitAndFailOneAbove) {
  // A limit of 0 refuses the very first charge.
  for (uint64_t limit : {0u, 1u, 5u}) {
    QueryBudget budget = budget_with(limit, kMax);
    for (uint64_t i = 0; i < limit; ++i) ASSERT_TRUE(charge_scanned_row(budget)) << i;
    EXPECT_EQ(
        error_text(charge_scanned_row(budget)),
        "query resource limit exceeded: scanned more than " + std::to_string(limit) + " rows");
    // The failing charge is kept.
    EXPECT_EQ(budget.scanned_rows, limit + 1);
  }
}

TEST(QueryBudget, SizeRuleChargesRowsAndValues) {
  struct Case {
    std::vector<Value> row;
    uint64_t charge;
  };
  // The rule: 24 bytes per row and 32 per value, plus the byte length of each text or blob
  // payload.
  const std::vector<Case> cases = {
      {{}, 24},
      {{Value::text("")}, 56},
      {{Value::blob(Value::Bytes(100, 7))}, 156},
      {{Value::null(), Value::integer(1), Value::decimal(5)}, 24 + 96},
      {{Value::text("héllo")}, 24 + 32 + 6},  // UTF-8 bytes, not characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_charge(c.row), c.charge);
    QueryBudget exact = budget_with(kMax, c.charge);
    EXPECT_TRUE(charge_row_bytes(exact, c.row));
    QueryBudget short_by_one = budget_with(kMax, c.charge - 1);
    EXPECT_EQ(error_text(charge_row_bytes(short_by_one, c.row)),
              "query resource limit exceeded: materialized more than " +
                  std::to_string(c.charge - 1) + " bytes");
  }
}

TEST(QueryBudget, ValueChargeNamesItsPhase) {
  QueryBudget budget = budget_with(kMax, 40);
  // 32 bytes plus eight text bytes reach the 40-byte limit exactly and pass; the next integer
  // brings the total to 72 and fails.
  EXPECT_TRUE(charge_value_bytes(budget, "join probe keys", Value::text("12345678")));
  EXPECT_EQ(error_text(charge_value_bytes(budget, "join probe keys", Value::integer(1))),
            "query resource limit exceeded: join probe keys materialized more than 40 bytes");
  EXPECT_EQ(budget.materialized_bytes, 72u);
}

TEST(QueryBudget, IndexCandidatesCheckTheRemainingScanAllowanceFirst) {
  QueryBudget budget = budget_with(10, kMax);
  ASSERT_TRUE(charge_scanned_row(budget));
  // 9 rows of allowance remain: 10 candidates fail before any is read.
  EXPECT_EQ(error_text(charge_index_candidates(budget, 10)),
            "query resource limit exceeded: index produced more than 9 remaining row candidates");
  EXPECT_EQ(budget.materialized_bytes, 0u);
  EXPECT_TRUE(charge_index_candidates(budget, 9));
  // Each candidate is charged eight bytes, and charging candidates does not add to scanned_rows.
  EXPECT_EQ(budget.materialized_bytes, 72u);
  EXPECT_EQ(budget.scanned_rows, 1u);

  // A counter past its limit leaves an allowance of 0, not a wrapped one.
  QueryBudget over = budget_with(0, kMax);
  EXPECT_FALSE(charge_scanned_row(over));
  EXPECT_EQ(error_text(charge_index_candidates(over, 1)),
            "query resource limit exceeded: index produced more than 0 remaining row candidates");
  EXPECT_TRUE(charge_index_candidates(over, 0));

  QueryBudget bytes = budget_with(100, 15);
  // Two candidates at eight bytes each make 16 bytes, one past the 15-byte limit.
  EXPECT_EQ(error_text(charge_index_candidates(bytes, 2)),
            "query resource limit exceeded: index candidates materialized more than 15 bytes");
}

TEST(QueryBudget, CountersSaturateInsteadOfWrapping) {
  QueryBudget budget = budget_with(kMax, kMax);
  budget.scanned_rows = kMax;
  budget.materialized_bytes = kMax - 10;
  EXPECT_TRUE(charge_scanned_row(budget));
  EXPECT_EQ(budget.scanned_rows, kMax);
  EXPECT_TRUE(charge_row_bytes(budget, std::vector<Value>{Value::integer(1)}));
  EXPECT_EQ(budget.materialized_bytes, kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);

  QueryBudget many = budget_with(kMax, kMax);
  // At eight bytes each, half the maximum count of candidates would overflow the counter, so it
  // stops at the maximum instead.
  EXPECT_TRUE(charge_index_candidates(many, kMax / 2));
  EXPECT_EQ(many.materialized_bytes, kMax);
}

TEST(QueryBudget, CancelFlagStopsEveryCheckingCharge) {
  auto flag = std::make_shared<CancelFlag>();
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt}, flag);
  EXPECT_TRUE(charge_scanned_row(budget));
  flag->set();
  const std::string cancelled = "database operation was cancelled";
  EXPECT_EQ(error_text(check_budget(budget)), cancelled);
  EXPECT_EQ(error_text(charge_scanned_row(budget)), cancelled);
  EXPECT_EQ(error_text(charge_value_bytes(budget, "x", Value::null())), cancelled);
  EXPECT_EQ(error_text(charge_index_candidates(budget, 1)), cancelled);
  // A result-row check with zero rows still reports the cancellation.
  EXPECT_EQ(error_text(check_result_rows(budget, 0)), cancelled);
  // The cancelled charge counted nothing; the byte charge of a kept row does not look at it.
  EXPECT_EQ(budget.scanned_rows, 1u);
  EXPECT_TRUE(charge_row_bytes(budget, std::vector<Value>{}));
}

TEST(QueryBudget, DeadlineAtOrBeforeNowHasExpiredAndCancelComesFirst) {
  // The deadline is the moment of construction, so it has already passed at the first charge. That
  // charge fails and counts nothing.
  QueryBudget past(QueryLimits{kMax, kMax, kMax, monotonic_nanos()});
  EXPECT_EQ(error_text(charge_scanned_row(past)),
            "query resource limit exceeded: deadline expired");
  EXPECT_EQ(past.scanned_rows, 0u);

  // One hour ahead, far enough that the charge always passes.
  const uint64_t far = monotonic_nanos() + uint64_t{3600} * 1000000000;
  QueryBudget future(QueryLimits{kMax, kMax, kMax, far});
  EXPECT_TRUE(charge_scanned_row(future));

  auto flag = std::make_shared<CancelFlag>();
  flag->set();
  // Both the cancel flag and an expired deadline are set; the cancellation is reported.
  QueryBudget both(QueryLimits{kMax, kMax, kMax, uint64_t{0}}, flag);
  EXPECT_EQ(error_text(check_budget(both)), "database operation was cancelled");
}

TEST(QueryBudget, ResultRowsPassAtTheLimit) {
  QueryBudget budget = budget_with(kMax, kMax, 3);
  // Exactly the limit passes; one row more fails with a hint to lower LIMIT.
  EXPECT_TRUE(check_result_rows(budget, 3));
  EXPECT_EQ(error_text(check_result_rows(budget, 4)),
            "query resource limit exceeded: result has more than 3 rows; add or lower LIMIT");
  EXPECT_EQ(format_error(index_candidate_overflow_error()),
            "query resource limit exceeded: index candidate count overflowed");
}

}  // namespace
}  // namespace zq
