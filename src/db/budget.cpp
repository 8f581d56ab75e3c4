/*
 * Implements the out-of-line half of the query budget: the byte-size rule for values and rows, the
 * cancel-and-deadline check, and the charges that scans and index lookups make against the
 * scanned-row and materialized-byte counters. Each charge adds to its counter before comparing it
 * with the limit, so a failed charge leaves the counter above the limit. charge_scanned_run first
 * tries to add a whole run at once through add_scanned_run. If that is refused, it replays the run
 * through count_scanned_row and charge_summed_row_bytes, one row at a time.
 */
#include "db/budget.h"

#include <string>

#include "platform/clock.h"

namespace zq {
// A text "abc" charges 32 + 3 = 35; an Int or a Null charges 32.
uint64_t value_charge(const Value& value) {
  if (value.is_text()) return saturating_add(kScalarCharge, value.as_text().size());
  if (value.is_blob()) return saturating_add(kScalarCharge, value.as_blob().size());
  return kScalarCharge;
}

// Example: a row of an Int and the text "abc" charges 24 + 32 + 35 = 91; an empty row charges 24.
uint64_t row_charge(std::span<const Value> values) {
  uint64_t total = kRowCharge;
  for (const Value& v : values) total = saturating_add(total, value_charge(v));
  return total;
}

Status check_budget(const QueryBudget& budget) {
  if (budget.cancel && budget.cancel->is_set()) return fail(DbError::cancelled());
  if (budget.limits.deadline && monotonic_nanos() >= *budget.limits.deadline) {
    return fail(DbError::resource_limit("deadline expired"));
  }
  return ok();
}

Status charge_scanned_row(QueryBudget& budget) {
  ZQ_TRY(check_budget(budget));
  // The row is added before the comparison. With max_scanned_rows 10, the tenth row passes and the
  // eleventh fails, leaving the counter at 11.
  budget.scanned_rows = saturating_add(budget.scanned_rows, 1);
  if (budget.scanned_rows > budget.limits.max_scanned_rows) {
    return fail(DbError::resource_limit("scanned more than " +
                                        std::to_string(budget.limits.max_scanned_rows) + " rows"));
  }
  return ok();
}

Status charge_row_bytes(QueryBudget& budget, std::span<const Value> values, uint64_t unread_bytes) {
  return charge_summed_row_bytes(budget, saturating_add(row_charge(values), unread_bytes));
}

Status materialized_limit_error(const QueryBudget& budget) {
  return fail(DbError::resource_limit(
      "materialized more than " + std::to_string(budget.limits.max_materialized_bytes) + " bytes"));
}

bool add_scanned_run(QueryBudget& budget, uint64_t rows, uint64_t kept_bytes) {
  // Any cancel flag or deadline, even a flag that is clear, sends the run to the row-by-row path,
  // since only that path checks them. Testing scanned_rows > max first keeps the subtraction from
  // wrapping. With max 100 and 95 rows scanned, a run of 5 fits, ending exactly at the limit,
  // while a run of 6 does not.
  if (budget.cancel || budget.limits.deadline ||
      budget.scanned_rows > budget.limits.max_scanned_rows ||
      rows > budget.limits.max_scanned_rows - budget.scanned_rows) {
    return false;
  }
  const uint64_t bytes = saturating_add(budget.materialized_bytes, kept_bytes);
  // Neither counter changes before both limits pass, so a false return leaves the budget untouched
  // for the row-by-row replay.
  if (bytes > budget.limits.max_materialized_bytes) return false;
  budget.scanned_rows += rows;
  budget.materialized_bytes = bytes;
  return true;
}

Status charge_scanned_run(QueryBudget& budget, std::span<const uint64_t> kept_charges) {
  uint64_t kept_bytes = 0;
  for (const uint64_t charge : kept_charges) kept_bytes = saturating_add(kept_bytes, charge);
  if (add_scanned_run(budget, kept_charges.size(), kept_bytes)) return ok();
  // A kept row's charge is never 0, because row_charge is at least 24; a 0 therefore marks a row
  // that was only scanned and gets no byte charge.
  for (const uint64_t charge : kept_charges) {
    ZQ_TRY(count_scanned_row(budget));
    if (charge != 0) ZQ_TRY(charge_summed_row_bytes(budget, charge));
  }
  return ok();
}

Status charge_value_bytes(QueryBudget& budget, std::string_view phase, const Value& value) {
  ZQ_TRY(check_budget(budget));
  budget.materialized_bytes = saturating_add(budget.materialized_bytes, value_charge(value));
  if (budget.materialized_bytes > budget.limits.max_materialized_bytes) {
    return fail(DbError::resource_limit(std::string(phase) + " materialized more than " +
                                        std::to_string(budget.limits.max_materialized_bytes) +
                                        " bytes"));
  }
  return ok();
}

Status charge_index_candidates(QueryBudget& budget, uint64_t candidates) {
  ZQ_TRY(check_budget(budget));
  const uint64_t max_rows = budget.limits.max_scanned_rows;
  // When the counter is already above its limit, remaining is 0 rather than a wrapped difference.
  const uint64_t remaining = budget.scanned_rows > max_rows ? 0 : max_rows - budget.scanned_rows;
  if (remaining < candidates) {
    return fail(DbError::resource_limit("index produced more than " + std::to_string(remaining) +
                                        " remaining row candidates"));
  }
  // Saturates instead of overflowing. 3 candidates add 24 bytes, while a count above (2^64 - 1) /
  // 8 adds 2^64 - 1, which fails unless the byte limit is itself 2^64 - 1.
  const uint64_t bytes = candidates > std::numeric_limits<uint64_t>::max() / kIndexCandidateCharge
                             ? std::numeric_limits<uint64_t>::max()
                             : candidates * kIndexCandidateCharge;
  budget.materialized_bytes = saturating_add(budget.materialized_bytes, bytes);
  if (budget.materialized_bytes > budget.limits.max_materialized_bytes) {
    return fail(DbError::resource_limit("index candidates materialized more than " +
                                        std::to_string(budget.limits.max_materialized_bytes) +
                                        " bytes"));
  }
  return ok();
}

DbError index_candidate_overflow_error() {
  return DbError::resource_limit("index candidate count overflowed");
}

Status check_result_rows(const QueryBudget& budget, uint64_t rows) {
  ZQ_TRY(check_budget(budget));
  if (rows > budget.limits.max_result_rows) {
    return fail(DbError::resource_limit("result has more than " +
                                        std::to_string(budget.limits.max_result_rows) +
                                        " rows; add or lower LIMIT"));
  }
  return ok();
}

}  // namespace zq
