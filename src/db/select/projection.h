// The finishing stage of every ungrouped SELECT: project_select_rows turns the rows that
// survived the scan and the WHERE into the statement's Rows result by ordering them (with a
// top-N selection when only the first rows are wanted), projecting them onto the SELECT items,
// removing duplicates, and applying OFFSET and LIMIT, in that order. Also the projection helpers
// the grouped paths and EXPLAIN share: result labels, the refusal of * in grouped queries and row
// projection by position.
//
// ORDER BY names input columns, never result labels or aliases. DISTINCT compares projected rows
// in storage order (Int 1 and Decimal 1.000000 stay apart), before OFFSET and LIMIT count them.
// Nothing is returned after an error. Aggregates never reach this stage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/select/order.h"
#include "engine/query/select.h"
#include "storage/query_result.h"

namespace zq {

// Consumes the rows. Errors: ORDER BY and Columns names that don't resolve (also over no rows),
// expression and column-item errors of the first row that raises one, and Query "aggregate
// projection requires the grouped execution path" for an aggregate item.
Result<RowsResult> project_select_rows(std::span<const std::string> column_names,
                                       std::vector<Row> rows, const SelectProjection& projection,
                                       std::span<const OrderKey> order_by, bool distinct,
                                       std::optional<uint64_t> limit, uint64_t offset);

// The items a grouped query works on: Columns as column items without alias, Items unchanged;
// All fails with Query "SELECT * cannot be combined with GROUP BY or aggregates".
Result<std::vector<SelectItem>> reject_star_with_aggregates(const SelectProjection& projection);

// One label per item: its alias; else a column as written, an aggregate's label, or an
// expression's display text.
std::vector<std::string> format_column_labels(std::span<const SelectItem> items);

// Copies of the row's values at `positions`, in list order.
// REQUIRES: every position lies inside the row.
Row project_row_positions(std::span<const Value> row, std::span<const size_t> positions);

// Drops every row equal (storage order, same length) to an earlier one; order is kept.
void dedup_output_rows(std::vector<Row>& rows);

// Drops the first `offset` rows, then keeps at most `limit`.
void apply_offset_and_limit(std::vector<Row>& rows, std::optional<uint64_t> limit, uint64_t offset);

}  // namespace zq
