// The constraint checks of row writes: a row image (one value per column, in column order) is
// checked against the table's value count, the page's record capacity, NOT NULL, CHECK and
// UNIQUE before the statement writes anything.
//
// UNIQUE compares in SQL (an Int equals the numerically equal Decimal; a text never equals a
// blob; NULLs never conflict) against the table's visible rows, through the column's index, and
// within one multi-row INSERT against the values its earlier rows take (UniqueSeenValues). Only
// the seen-value sets change; nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/access/table_scans.h"
#include "db/budget.h"
#include "db/database.h"
#include "storage/value.h"

namespace zq {

// Per UNIQUE column, the values earlier rows of one statement take; an Int k is kept as the
// Decimal k x 10^6 so that the two collide.
using UniqueSeenValues = std::map<std::string, std::set<Value>, std::less<>>;

// In order: TableNotFound; Schema "table `{}` expects {} columns, got {}"; the record size;
// NOT NULL in ascending column name ("column `{}` may not be NULL"); each CHECK in stored order
// ("CHECK constraint {n} failed on table `{}`" when it is false; unknown passes).
Status validate_row(Database& db, std::string_view table, std::span<const Value> row);

// validate_row, then each UNIQUE column in ascending name order: Schema "duplicate value for
// unique column `{}`" against `seen` (when given; one scanned row charged per value under a
// budget) and against the visible rows of the table.
Status check_row_for_insert(Database& db, std::string_view table, std::span<const Value> row,
                            UniqueSeenValues* seen, QueryBudget* budget);

// How many of `rows` hold, at `column`, a value SQL-equal to `value`.
uint64_t count_rows_with_value(std::span<const MatchedRow> rows, size_t column, const Value& value);

// The position of the column named exactly `name`, or nothing.
std::optional<size_t> column_position(std::span<const std::string> columns, std::string_view name);

// The value a UNIQUE set keeps for `value`: the Decimal twin of an Int, anything else itself.
Value unique_set_key(const Value& value);

// Schema "duplicate value for unique column `{}`".
DbError duplicate_unique_value_error(std::string_view column);

}  // namespace zq
