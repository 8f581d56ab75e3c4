// Query budgets: the limits a bounded statement runs under (QueryLimits), the running account
// kept while it runs (QueryBudget), the shared flag a caller may use to stop it (CancelFlag),
// and the check-and-charge operations every scan, join, grouping and write path calls.
//
// Budgets are optional everywhere: an operation given none keeps no counter and raises no budget
// error. Counters only grow and saturate at 2^64 - 1; limits are inclusive (a counter equal to
// its limit passes). A check allocates nothing until it builds an error message, and reads the
// monotonic clock only when a deadline is set. The engine never sets or clears a CancelFlag; it
// only reads it. Depends on nothing above storage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/saturating.h"
#include "storage/value.h"

namespace zq {

// A flag shared between a caller and the budgets that hold it; the caller (possibly on another
// thread) sets it to ask for cancellation. A clear flag and an absent flag behave alike.
class CancelFlag {
 public:
  void set() { flag_.store(true, std::memory_order_release); }
  bool is_set() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

struct QueryLimits {
  uint64_t max_scanned_rows = 0;
  uint64_t max_materialized_bytes = 0;
  uint64_t max_result_rows = 0;
  // A monotonic instant (platform/clock.h, nanoseconds): every check fails once the clock has
  // reached it.
  std::optional<uint64_t> deadline;
};

// The limits of retrieval over a SELECT, of the vault's query and batch statements and of a
// persistent retrieval index build: no deadline, no cancel flag.
inline constexpr QueryLimits kRequestQueryLimits{100000, 16777216, 10000, std::nullopt};

struct QueryBudget {
  QueryBudget() = default;
  explicit QueryBudget(const QueryLimits& limits_in,
                       std::shared_ptr<const CancelFlag> cancel_in = nullptr)
      : cancel(std::move(cancel_in)), limits(limits_in) {}

  uint64_t scanned_rows = 0;
  uint64_t materialized_bytes = 0;
  std::shared_ptr<const CancelFlag> cancel;
  QueryLimits limits;
};

// The size rule of every byte charge: 32 for Null, Int and Decimal; 32 plus the byte length for
// Text and Blob; a row is 24 plus its values; sums saturate.
inline constexpr uint64_t kScalarCharge = 32;  // a value, before a text's or blob's bytes
inline constexpr uint64_t kRowCharge = 24;     // a row, before its values
uint64_t value_charge(const Value& value);
uint64_t row_charge(std::span<const Value> values);
inline constexpr uint64_t kIndexCandidateCharge = 8;

// Cancelled when the flag is set, then ResourceLimit "deadline expired" once the clock has
// reached the deadline.
Status check_budget(const QueryBudget& budget);
// check_budget, then one scanned row: "scanned more than {max_scanned_rows} rows" above the
// limit. The counter keeps the charge when the limit fails.
Status charge_scanned_row(QueryBudget& budget);
// One row's charge, without the cancel and deadline checks: "materialized more than {} bytes".
// `unread_bytes` are the byte lengths of the row's texts and blobs a reader left undecoded (they
// came out Null): adding them charges the row as if it had been decoded whole.
Status charge_row_bytes(QueryBudget& budget, std::span<const Value> values,
                        uint64_t unread_bytes = 0);
// The same for a row whose charge (row_charge of its values, and its unread bytes) is already
// summed, saturating; inline, its error built out of line.
Status materialized_limit_error(const QueryBudget& budget);
inline Status charge_summed_row_bytes(QueryBudget& budget, uint64_t charge) {
  budget.materialized_bytes = saturating_add(budget.materialized_bytes, charge);
  if (budget.materialized_bytes > budget.limits.max_materialized_bytes) {
    return materialized_limit_error(budget);
  }
  return ok();
}

// charge_scanned_row with its usual case inline: no cancel flag, no deadline and the limit not
// yet reached only add the row; anything else takes charge_scanned_row itself.
inline Status count_scanned_row(QueryBudget& budget) {
  if (budget.cancel || budget.limits.deadline ||
      budget.scanned_rows >= budget.limits.max_scanned_rows) {
    return charge_scanned_row(budget);
  }
  ++budget.scanned_rows;
  return ok();
}
// A run of scanned rows charged as count_scanned_row, then charge_summed_row_bytes for a kept
// one, would charge them row by row: `kept_charges` holds each row's summed charge, 0 for a row
// not kept. A run that fits under both limits with no cancel flag and no deadline is added at
// once; any other is charged row by row, so the counters and the error, and the row it comes
// at, are the same.
Status charge_scanned_run(QueryBudget& budget, std::span<const uint64_t> kept_charges);
// The quick case of charge_scanned_run for a run of `rows` whose kept rows' charges sum to
// `kept_bytes` (saturating): with no cancel flag and no deadline, and the run fitting under both
// limits, adds it and says true; otherwise charges nothing and says false (the run is then
// charged row by row).
bool add_scanned_run(QueryBudget& budget, uint64_t rows, uint64_t kept_bytes);
// check_budget, then one value's charge: "{phase} materialized more than {} bytes".
Status charge_value_bytes(QueryBudget& budget, std::string_view phase, const Value& value);
// check_budget; "index produced more than {remaining} remaining row candidates" when fewer
// scan rows than `candidates` are left; then 8 bytes per candidate: "index candidates
// materialized more than {} bytes". The scanned-rows counter is not changed.
Status charge_index_candidates(QueryBudget& budget, uint64_t candidates);
// ResourceLimit "index candidate count overflowed".
DbError index_candidate_overflow_error();
// The result-size check of a bounded statement: check_budget, then "result has more than {}
// rows; add or lower LIMIT" when `rows` exceeds max_result_rows.
Status check_result_rows(const QueryBudget& budget, uint64_t rows);

}  // namespace zq
