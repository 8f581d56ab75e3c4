// The streaming grouped query: a grouping SELECT over one table without WHERE and HAVING walks
// the table's row versions once and keeps, per group, only its key and one Accumulator per
// SELECT item. No row is materialized: memory grows with the number of groups, which is what
// the group admission charge measures.
//
// The walk itself belongs to the table scan; this module supplies what runs around it:
// begin_grouped_stream validates the SELECT (on no rows, so a bad item fails on an empty table)
// and prepares the grouping context, accumulate_group_row is the walk's per-version visitor, and
// finish_grouped_stream turns the groups into the Rows result. The context lives for one
// statement and is dropped with its result or its first error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/budget.h"
#include "db/select/accumulator.h"
#include "db/select/group_index.h"
#include "db/select/grouping.h"
#include "engine/query/select.h"
#include "storage/query_result.h"

namespace zq {

// One SELECT item bound to the table: the aggregate it computes (none for a column item) and
// the input column it reads (none for COUNT(*)).
struct GroupedItem {
  std::optional<AggregateKind> aggregate;
  std::optional<size_t> column;
};

struct GroupingContext {
  uint64_t snapshot = 0;
  QueryBudget* budget = nullptr;  // optional, lent by the statement
  GroupedShape shape;
  std::vector<GroupedItem> items;
  std::vector<std::string> labels;
  GroupMap<std::vector<Accumulator>> groups;
  GroupIndex<std::vector<Accumulator>> group_index;  // finds a row's entry in `groups`
  std::vector<OrderKey> order_by;
  bool distinct = false;
  std::optional<uint64_t> limit;
  uint64_t offset = 0;
};

// The column index of each item (column items and aggregates with a column); "no column `{}`"
// or "ambiguous column `{}`" for the first that does not resolve.
Result<std::vector<GroupedItem>> resolve_grouped_items(std::span<const SelectItem> items,
                                                       std::span<const std::string> column_names);

// Validates through group_materialized_rows on no rows (its labels become the result's
// columns), resolves the GROUP BY columns and the items, and without GROUP BY admits and creates
// the single group before any row is read, so an empty table still gives one row.
Result<GroupingContext> begin_grouped_stream(std::span<const std::string> column_names,
                                             std::span<const SelectItem> items,
                                             std::span<const std::string> group_by,
                                             std::span<const OrderKey> order_by, bool distinct,
                                             std::optional<uint64_t> limit, uint64_t offset,
                                             uint64_t snapshot, QueryBudget* budget);

// One stored row version: with a budget one scanned row is charged (visible or not); a version
// not visible at the snapshot stops there; otherwise the row joins its group (admitted and
// created at its first row) and every aggregate item takes its value. With a budget each Text
// or Blob fed to MIN or MAX is charged as "aggregate extreme".
// REQUIRES: `values` holds one value per table column.
Status accumulate_group_row(GroupingContext& context, uint64_t created, uint64_t ended,
                            std::span<const Value> values);

// One output row per group in key order (key values for column items, finished aggregates),
// each charged as a row with a budget; then ORDER BY, DISTINCT, OFFSET and LIMIT.
Result<RowsResult> finish_grouped_stream(GroupingContext&& context);

}  // namespace zq
