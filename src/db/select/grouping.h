// Grouped SELECTs over materialized rows: the rows that passed a WHERE, or the joined rows, are
// grouped by their GROUP BY values, each group gives one output row of its key columns and
// aggregates, HAVING filters the groups, and the output is ordered, deduplicated and paged.
// Also the pieces the streaming path (grouped_stream.h) shares: the validation of the SELECT
// items, group keys and their ordered map, the group admission charge and the finishing steps.
//
// Group keys are copies of the GROUP BY values, ordered by compare_value_slices (storage order:
// Int 1 and Decimal 1.000000 are two groups; the Null group comes first). Without GROUP BY all
// rows form one group, also when there are none. ORDER BY keys name output columns by their
// labels. Validation runs before any row is looked at, so a bad item fails on an empty input.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/budget.h"
#include "db/select/order.h"
#include "engine/query/select.h"
#include "storage/query_result.h"

namespace zq {

// The GROUP BY values of a row, without copying them: a map lookup with a view allocates
// nothing, only a new group's key is copied.
struct GroupKeyView {
  std::span<const Value> row;
  std::span<const size_t> indexes;
};

// compare_value_slices between stored keys and views, element by element.
struct GroupKeyLess {
  using is_transparent = void;
  bool operator()(const Row& a, const Row& b) const;
  bool operator()(const Row& a, const GroupKeyView& b) const;
  bool operator()(const GroupKeyView& a, const Row& b) const;
};

template <typename Group>
using GroupMap = std::map<Row, Group, GroupKeyLess>;

// What validation learns about a grouped SELECT.
struct GroupedShape {
  std::vector<size_t> group_indexes;  // input position of each GROUP BY column
  // Per item: for a column item, its position in the group key (the first GROUP BY column
  // that is the item's column); none for an aggregate.
  std::vector<std::optional<size_t>> key_positions;
};

// Resolves the GROUP BY names, then checks the items in order: a column item must resolve to a
// GROUP BY column (Schema "column `{}` must appear in GROUP BY or inside an aggregate"), a
// scalar expression fails with Query "scalar expressions cannot yet be mixed with GROUP BY or
// aggregates", an aggregate is accepted as it is.
Result<GroupedShape> validate_grouped_items(std::span<const std::string> column_names,
                                            std::span<const SelectItem> items,
                                            std::span<const std::string> group_by);

// Copies of the row's values at the GROUP BY indexes.
Row build_group_key(std::span<const Value> row, std::span<const size_t> indexes);

// The charge of a group about to be created; nothing without a budget. The key as a row
// ("materialized more than {} bytes"), then 96 bytes per SELECT item ("aggregate groups exceed
// materialization budget"), then the cancel flag and the deadline.
Status admit_group(QueryBudget* budget, std::span<const Value> key, size_t item_count);

// HAVING on one finished group: a name takes the output row's value under the output labels;
// an aggregate call is evaluated over the group's rows against the input names. And and Or stop
// as soon as their left side decides.
Result<bool> eval_having_predicate(const HavingPredicate& predicate,
                                   std::span<const std::string> output_names,
                                   std::span<const Value> output_row,
                                   std::span<const std::string> input_names,
                                   std::span<const Row> group_rows);

// The materialized grouped query. Consumes the rows (moved into their groups, not copied).
Result<RowsResult> group_materialized_rows(std::span<const std::string> column_names,
                                           std::vector<Row> rows, std::span<const SelectItem> items,
                                           std::span<const std::string> group_by,
                                           const HavingPredicate* having,
                                           std::span<const OrderKey> order_by, bool distinct,
                                           std::optional<uint64_t> limit, uint64_t offset);

// The last steps of both grouped paths: ORDER BY over the output labels (stable, so ties keep
// group-key order), DISTINCT, OFFSET, LIMIT.
Result<RowsResult> finish_grouped_output(std::vector<std::string> labels, std::vector<Row> rows,
                                         std::span<const OrderKey> order_by, bool distinct,
                                         std::optional<uint64_t> limit, uint64_t offset);

}  // namespace zq
