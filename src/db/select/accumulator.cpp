/*
 * Computes COUNT, SUM, AVG, MIN and MAX in two ways: incrementally, through an Accumulator updated
 * one value at a time and then finalized, or in one pass over a group's materialized rows. Both
 * ways share add_numeric for summing, finish_sum for the result and replaces_extreme for
 * comparing, so equal inputs give equal values and errors. Int and Decimal inputs go into separate
 * checked 128-bit sums and are combined into millionths only when the result is produced.
 */
#include "db/select/accumulator.h"

#include <cstdint>
#include <limits>

#include "base/fault.h"
#include "db/eval/predicate_eval.h"

namespace zq {
namespace {

// Names the aggregate in error texts; every kind except Avg reads "SUM".
const char* upper_name(AggregateKind kind) {
  return kind == AggregateKind::Avg ? "AVG" : "SUM";
}

// Adds one non-NULL value to the sums of SUM or AVG.
Status add_numeric(i128& int_sum, i128& decimal_sum, bool& saw_decimal, const Value& value,
                   AggregateKind kind) {
  if (value.is_int()) {
    // A checked add: on overflow the aggregate fails instead of wrapping.
    if (__builtin_add_overflow(int_sum, static_cast<i128>(value.as_int()), &int_sum)) {
      return fail(DbError::schema(std::string(upper_name(kind)) + " overflowed"));
    }
    return ok();
  }
  if (value.is_decimal()) {
    if (__builtin_add_overflow(decimal_sum, value.as_decimal(), &decimal_sum)) {
      return fail(DbError::schema(std::string(upper_name(kind)) + " overflowed"));
    }
    // Set only after a successful add; any Decimal makes SUM return a Decimal, even if Ints were
    // added too.
    saw_decimal = true;
    return ok();
  }
  // Text and Blob values fail. NULL never reaches here because every caller skips NULLs first.
  return fail(DbError::schema(std::string(upper_name(kind)) + " requires numeric values, found " +
                              format_value_debug(value)));
}

// int_sum x 1,000,000 + decimal_sum: the total in millionths.
Result<i128> total_millionths(i128 int_sum, i128 decimal_sum) {
  i128 total = 0;
  // Example: int_sum 3 and decimal_sum 500000 give 3,500,000 millionths, that is 3.5. Either step
  // can overflow.
  if (__builtin_mul_overflow(int_sum, static_cast<i128>(kMillionths), &total) ||
      __builtin_add_overflow(total, decimal_sum, &total)) {
    return fail(DbError::schema("numeric aggregate overflowed"));
  }
  return total;
}

// |total| / count rounded half away from zero, with the sign of total.
i128 divide_rounded(i128 total, u128 count) {
  const bool negative = total < 0;
  // The magnitude is negated in unsigned arithmetic, so the most negative i128 still has a correct
  // magnitude.
  const u128 magnitude = negative ? u128{0} - static_cast<u128>(total) : static_cast<u128>(total);
  u128 quotient = magnitude / count;
  const u128 remainder = magnitude - quotient * count;
  // Example: total -7 and count 2 give magnitude 7, quotient 3 and remainder 1. Since 1 >= 1, the
  // quotient rounds up to 4, and the result is -4.
  if (remainder >= count - remainder) ++quotient;  // 2r >= count without overflowing
  return static_cast<i128>(negative ? u128{0} - quotient : quotient);
}

Result<Value> finish_sum(AggregateKind kind, u128 count, i128 int_sum, i128 decimal_sum,
                         bool saw_decimal) {
  // SUM and AVG over no non-NULL values give NULL.
  if (count == 0) return Value::null();
  if (kind == AggregateKind::Sum && !saw_decimal) {
    // The 128-bit Int sum must fit in i64, or SUM fails, even though the wider sum itself is
    // exact.
    if (int_sum < std::numeric_limits<int64_t>::min() ||
        int_sum > std::numeric_limits<int64_t>::max()) {
      return fail(DbError::schema("SUM overflowed i64"));
    }
    return Value::integer(static_cast<int64_t>(int_sum));
  }
  // AVG of Ints also takes this path: AVG of 1 and 2 gives 3,000,000 millionths, divided by 2 to
  // give 1,500,000 (1.5).
  ZQ_ASSIGN_OR_RETURN(const i128 total, total_millionths(int_sum, decimal_sum));
  if (kind == AggregateKind::Sum) return Value::decimal(total);
  return Value::decimal(divide_rounded(total, count));
}

Value count_value(u128 count) {
  const auto max = static_cast<u128>(std::numeric_limits<int64_t>::max());
  // Counts above the i64 maximum are clamped to it rather than failing.
  return Value::integer(static_cast<int64_t>(count > max ? max : count));
}

bool replaces_extreme(AggregateKind kind, const Value& candidate, const Value& current) {
  // Only a strictly smaller (MIN) or larger (MAX) candidate replaces the current value, so the
  // first of equal values is kept.
  const std::strong_ordering order = sql::compare_values(candidate, current);
  return kind == AggregateKind::Min ? order < 0 : order > 0;
}

}  // namespace

Status update_accumulator(Accumulator& accumulator, AggregateKind kind, const Value* value) {
  // A null pointer means COUNT(*), which counts every row whatever its values.
  if (value == nullptr) {
    ZQ_INVARIANT(kind == AggregateKind::Count, "non-COUNT aggregates require a column");
    ++accumulator.count;
    return ok();
  }
  // NULLs are skipped for every kind, including COUNT of a column.
  if (value->is_null()) return ok();
  switch (kind) {
    case AggregateKind::Count:
      ++accumulator.count;
      return ok();
    case AggregateKind::Min:
    case AggregateKind::Max:
      if (!accumulator.extreme || replaces_extreme(kind, *value, *accumulator.extreme)) {
        // Copies the value, because the accumulator outlives the row.
        accumulator.extreme = *value;
      }
      return ok();
    case AggregateKind::Sum:
    case AggregateKind::Avg:
      ZQ_TRY(add_numeric(accumulator.int_sum, accumulator.decimal_sum, accumulator.saw_decimal,
                         *value, kind));
      // The count rises only after a successful add, so AVG divides by the number of values
      // summed.
      ++accumulator.count;
      return ok();
  }
  return ok();
}

Result<Value> finalize_accumulator(const Accumulator& accumulator, AggregateKind kind) {
  switch (kind) {
    case AggregateKind::Count:
      return count_value(accumulator.count);
    case AggregateKind::Min:
    case AggregateKind::Max:
      // NULL when no non-NULL value was seen.
      return accumulator.extreme ? *accumulator.extreme : Value::null();
    case AggregateKind::Sum:
    case AggregateKind::Avg:
      return finish_sum(kind, accumulator.count, accumulator.int_sum, accumulator.decimal_sum,
                        accumulator.saw_decimal);
  }
  return Value::null();
}

// Mirrors the SUM and AVG branch of update_accumulator, so a streamed group and a materialized
// group agree on sums, counts and errors.
Result<ColumnSum> sum_column(std::span<const Row> rows, size_t column, AggregateKind name) {
  ColumnSum sum;
  for (const Row& row : rows) {
    ZQ_INVARIANT(column < row.size(), "aggregate column beyond the row");
    if (row[column].is_null()) continue;
    ZQ_TRY(add_numeric(sum.int_sum, sum.decimal_sum, sum.saw_decimal, row[column], name));
    ++sum.count;
  }
  return sum;
}

Result<Value> eval_ungrouped_aggregate(const AggregateCall& call,
                                       std::span<const std::string> column_names,
                                       std::span<const Row> rows) {
  // COUNT(*) is the row count and needs no column resolution.
  if (call.kind == AggregateKind::Count && !call.column) return count_value(rows.size());
  // Every call other than COUNT(*) must carry a column; a column-less call reaching here is an
  // internal fault, not a user error.
  switch (call.kind) {
    case AggregateKind::Sum:
      ZQ_INVARIANT(call.column.has_value(), "SUM requires a column");
      break;
    case AggregateKind::Avg:
      ZQ_INVARIANT(call.column.has_value(), "AVG requires a column");
      break;
    case AggregateKind::Min:
    case AggregateKind::Max:
      ZQ_INVARIANT(call.column.has_value(), "MIN/MAX requires a column");
      break;
    case AggregateKind::Count:
      break;
  }
  // Column errors are raised before any row is read, so they appear even when there are no rows.
  ZQ_ASSIGN_OR_RETURN(const size_t column, resolve_column(column_names, *call.column));
  switch (call.kind) {
    case AggregateKind::Count: {
      u128 count = 0;
      for (const Row& row : rows) {
        ZQ_INVARIANT(column < row.size(), "aggregate column beyond the row");
        if (!row[column].is_null()) ++count;
      }
      return count_value(count);
    }
    case AggregateKind::Sum:
    case AggregateKind::Avg: {
      ZQ_ASSIGN_OR_RETURN(const ColumnSum sum, sum_column(rows, column, call.kind));
      return finish_sum(call.kind, sum.count, sum.int_sum, sum.decimal_sum, sum.saw_decimal);
    }
    case AggregateKind::Min:
    case AggregateKind::Max: {
      // A pointer into the rows avoids copying each new extreme; only the final one is copied.
      const Value* extreme = nullptr;
      for (const Row& row : rows) {
        ZQ_INVARIANT(column < row.size(), "aggregate column beyond the row");
        const Value& v = row[column];
        if (v.is_null()) continue;
        if (extreme == nullptr || replaces_extreme(call.kind, v, *extreme)) extreme = &v;
      }
      return extreme ? *extreme : Value::null();
    }
  }
  return Value::null();
}

}  // namespace zq
