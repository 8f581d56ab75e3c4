// Aggregate arithmetic: the Accumulator one aggregate keeps per group while rows stream past,
// and the evaluation of one aggregate over a group's materialized rows. Both give the same
// values with the same errors.
//
// Sums never lose precision: Int values and Decimal millionths are added apart in checked
// signed 128-bit arithmetic and combined only when the result is produced. SUM of integers
// alone stays an Int (when it fits 64 bits); AVG is always a Decimal rounded half away from
// zero. NULLs are never counted or compared. MIN and MAX use the SQL comparison (Int against
// Decimal numerically) and keep the first of equal values. Nothing here allocates per value
// except the copy of a new MIN or MAX.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/select/order.h"
#include "engine/query/select.h"
#include "storage/value.h"

namespace zq {

// The state of one aggregate of one group.
struct Accumulator {
  std::optional<Value> extreme;  // MIN or MAX so far
  u128 count = 0;                // rows (COUNT(*)), non-NULL values (COUNT, SUM, AVG)
  i128 int_sum = 0;              // Int values added
  i128 decimal_sum = 0;          // Decimal values added, in millionths
  bool saw_decimal = false;
};

// The sums of one column over some rows (SUM and AVG of the materialized path).
struct ColumnSum {
  i128 int_sum = 0;
  i128 decimal_sum = 0;
  bool saw_decimal = false;
  u128 count = 0;
};

// One row's value for the aggregate; `value` is null for COUNT(*). Errors: Schema "{SUM|AVG}
// requires numeric values, found {debug form}" and "{SUM|AVG} overflowed".
Status update_accumulator(Accumulator& accumulator, AggregateKind kind, const Value* value);

// The aggregate's value. Errors: Schema "SUM overflowed i64", "numeric aggregate overflowed".
Result<Value> finalize_accumulator(const Accumulator& accumulator, AggregateKind kind);

// Adds the non-NULL values of one column, row by row, exactly as update_accumulator does.
// `name` is "SUM" or "AVG". REQUIRES: `column` lies inside every row.
Result<ColumnSum> sum_column(std::span<const Row> rows, size_t column, AggregateKind name);

// The aggregate over a group's rows: COUNT(*) counts rows, every other call resolves its column
// against the input names first ("no column `{}`", "ambiguous column `{}`").
Result<Value> eval_ungrouped_aggregate(const AggregateCall& call,
                                       std::span<const std::string> column_names,
                                       std::span<const Row> rows);

}  // namespace zq
