/*
 * Provides the ordering of group keys, the validation of grouped SELECT items, the budget charge
 * for a new group, HAVING evaluation and the materialized grouping path. group_materialized_rows
 * validates the SELECT first. It then buckets the rows into a GroupMap by key view and builds one
 * output row per group from key values and freshly computed aggregates. HAVING filters those rows,
 * and finish_grouped_output sorts, deduplicates and pages them. The streaming path reuses the
 * validation, key, admission and finishing pieces.
 */
#include "db/select/grouping.h"

#include <utility>

#include "base/fault.h"
#include "db/eval/predicate_eval.h"
#include "db/select/accumulator.h"
#include "db/select/projection.h"

namespace zq {
namespace {

// Charged per SELECT item when a group is admitted; for example, 3 items add 288 bytes on top of
// the key's own charge.
constexpr uint64_t kGroupItemCharge = 96;

// Storage order of a key against a view, element by element, then the shorter first.
std::strong_ordering compare_key_view(std::span<const Value> key, const GroupKeyView& view) {
  // Only the common prefix is compared element by element; if it is all equal, the length decides.
  // So key [1] against a view of two equal-leading values is ordered first.
  const size_t n = std::min(key.size(), view.indexes.size());
  for (size_t i = 0; i < n; ++i) {
    ZQ_INVARIANT(view.indexes[i] < view.row.size(), "GROUP BY index beyond the row");
    const std::strong_ordering order = compare_values(key[i], view.row[view.indexes[i]]);
    if (order != 0) return order;
  }
  return key.size() <=> view.indexes.size();
}

// The output row of one materialized group, without HAVING.
Result<Row> build_output_row(std::span<const SelectItem> items, const GroupedShape& shape,
                             const Row& key, std::span<const std::string> input_names,
                             std::span<const Row> group_rows) {
  Row out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // A set key position marks a column item, whose value is copied from the key.
    if (shape.key_positions[i]) {
      out.push_back(key[*shape.key_positions[i]]);
      continue;
    }
    // Validation leaves the key position empty only for aggregate items, since it rejects
    // expressions, so this get holds.
    const auto& aggregate = std::get<SelectItem::Aggregate>(items[i].form);
    // Each aggregate is recomputed over the whole group's rows.
    ZQ_ASSIGN_OR_RETURN(Value value,
                        eval_ungrouped_aggregate(aggregate.call, input_names, group_rows));
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

bool GroupKeyLess::operator()(const Row& a, const Row& b) const {
  return compare_value_slices(a, b) < 0;
}
bool GroupKeyLess::operator()(const Row& a, const GroupKeyView& b) const {
  return compare_key_view(a, b) < 0;
}
bool GroupKeyLess::operator()(const GroupKeyView& a, const Row& b) const {
  // The arguments are swapped, so view < row holds exactly when row > view. Together with
  // is_transparent, this lets map.find take a view.
  return compare_key_view(b, a) > 0;
}

Result<GroupedShape> validate_grouped_items(std::span<const std::string> column_names,
                                            std::span<const SelectItem> items,
                                            std::span<const std::string> group_by) {
  GroupedShape shape;
  shape.group_indexes.reserve(group_by.size());
  // GROUP BY names are resolved before any item, so an unknown GROUP BY column is reported ahead
  // of item errors.
  for (const std::string& name : group_by) {
    ZQ_ASSIGN_OR_RETURN(const size_t index, resolve_column(column_names, name));
    shape.group_indexes.push_back(index);
  }
  shape.key_positions.reserve(items.size());
  for (const SelectItem& item : items) {
    if (const auto* column = std::get_if<SelectItem::Column>(&item.form)) {
      ZQ_ASSIGN_OR_RETURN(const size_t index, resolve_column(column_names, column->name));
      std::optional<size_t> position;
      // The first matching GROUP BY column wins; with GROUP BY a, a, item `a` gets position 0.
      for (size_t k = 0; k < shape.group_indexes.size() && !position; ++k) {
        if (shape.group_indexes[k] == index) position = k;
      }
      if (!position) {
        return fail(DbError::schema("column `" + column->name +
                                    "` must appear in GROUP BY or inside an aggregate"));
      }
      shape.key_positions.push_back(position);
    } else if (std::holds_alternative<SelectItem::Expr>(item.form)) {
      return fail(
          DbError::query("scalar expressions cannot yet be mixed with GROUP BY or aggregates"));
    } else {
      shape.key_positions.push_back(std::nullopt);
    }
  }
  return shape;
}

Row build_group_key(std::span<const Value> row, std::span<const size_t> indexes) {
  Row key;
  key.reserve(indexes.size());
  for (const size_t index : indexes) {
    ZQ_INVARIANT(index < row.size(), "GROUP BY index beyond the row");
    key.push_back(row[index]);
  }
  return key;
}

Status admit_group(QueryBudget* budget, std::span<const Value> key, size_t item_count) {
  if (budget == nullptr) return ok();
  // The key is charged first, so its byte limit can fail before the per-item charge.
  ZQ_TRY(charge_row_bytes(*budget, key));
  const uint64_t items = static_cast<uint64_t>(item_count);
  // Saturates instead of overflowing when the item count times the charge would exceed UINT64_MAX.
  const uint64_t bytes =
      items > UINT64_MAX / kGroupItemCharge ? UINT64_MAX : items * kGroupItemCharge;
  budget->materialized_bytes = saturating_add(budget->materialized_bytes, bytes);
  // The comparison is strict, so reaching the limit exactly is still allowed.
  if (budget->materialized_bytes > budget->limits.max_materialized_bytes) {
    return fail(DbError::resource_limit("aggregate groups exceed materialization budget"));
  }
  return check_budget(*budget);
}

Result<bool> eval_having_predicate(const HavingPredicate& predicate,
                                   std::span<const std::string> output_names,
                                   std::span<const Value> output_row,
                                   std::span<const std::string> input_names,
                                   std::span<const Row> group_rows) {
  if (const auto* both = std::get_if<HavingPredicate::And>(&predicate.node)) {
    ZQ_ASSIGN_OR_RETURN(
        const bool left,
        eval_having_predicate(*both->left, output_names, output_row, input_names, group_rows));
    // The right side is skipped entirely, so its errors, such as an unknown name, do not surface
    // when the left side is False.
    if (!left) return false;
    return eval_having_predicate(*both->right, output_names, output_row, input_names, group_rows);
  }
  if (const auto* either = std::get_if<HavingPredicate::Or>(&predicate.node)) {
    ZQ_ASSIGN_OR_RETURN(
        const bool left,
        eval_having_predicate(*either->left, output_names, output_row, input_names, group_rows));
    if (left) return true;
    return eval_having_predicate(*either->right, output_names, output_row, input_names, group_rows);
  }
  const auto& compare = std::get<HavingPredicate::Compare>(predicate.node);
  if (const auto* name = std::get_if<HavingTarget::Column>(&compare.target.form)) {
    // Names resolve against the output labels, not the input columns.
    ZQ_ASSIGN_OR_RETURN(const size_t index, resolve_column(output_names, name->name));
    ZQ_INVARIANT(index < output_row.size(), "output row shorter than its labels");
    return apply_compare_op(output_row[index], compare.op, compare.value);
  }
  const auto& aggregate = std::get<HavingTarget::Aggregate>(compare.target.form);
  // Evaluated over the group's rows even when the same aggregate is also a SELECT item.
  ZQ_ASSIGN_OR_RETURN(const Value value,
                      eval_ungrouped_aggregate(aggregate.call, input_names, group_rows));
  return apply_compare_op(value, compare.op, compare.value);
}

Result<RowsResult> group_materialized_rows(std::span<const std::string> column_names,
                                           std::vector<Row> rows, std::span<const SelectItem> items,
                                           std::span<const std::string> group_by,
                                           const HavingPredicate* having,
                                           std::span<const OrderKey> order_by, bool distinct,
                                           std::optional<uint64_t> limit, uint64_t offset) {
  // Validation comes first, so a bad item fails even when `rows` is empty.
  ZQ_ASSIGN_OR_RETURN(const GroupedShape shape,
                      validate_grouped_items(column_names, items, group_by));

  GroupMap<std::vector<Row>> groups;
  if (group_by.empty()) {
    // All rows go into one empty-key group, including none at all, which still gives one output
    // row.
    groups.emplace(Row{}, std::move(rows));
  } else {
    for (Row& row : rows) {
      const GroupKeyView view{row, shape.group_indexes};
      auto it = groups.find(view);
      if (it == groups.end()) {
        // The key is copied from the row before the row is moved into its group below.
        it = groups.emplace(build_group_key(row, shape.group_indexes), std::vector<Row>{}).first;
      }
      it->second.push_back(std::move(row));
    }
  }

  // HAVING and ORDER BY names resolve against these labels.
  std::vector<std::string> labels = format_column_labels(items);
  std::vector<Row> output;
  output.reserve(groups.size());
  for (const auto& [key, group_rows] : groups) {
    ZQ_ASSIGN_OR_RETURN(Row out, build_output_row(items, shape, key, column_names, group_rows));
    if (having != nullptr) {
      ZQ_ASSIGN_OR_RETURN(const bool kept,
                          eval_having_predicate(*having, labels, out, column_names, group_rows));
      // A group that HAVING rejects gives no output row and costs nothing further.
      if (!kept) continue;
    }
    output.push_back(std::move(out));
  }
  return finish_grouped_output(std::move(labels), std::move(output), order_by, distinct, limit,
                               offset);
}

Result<RowsResult> finish_grouped_output(std::vector<std::string> labels, std::vector<Row> rows,
                                         std::span<const OrderKey> order_by, bool distinct,
                                         std::optional<uint64_t> limit, uint64_t offset) {
  // Offset and limit are applied after DISTINCT, so they count distinct rows. For example, rows
  // [1, 1, 2] with DISTINCT and OFFSET 1 give [2].
  ZQ_TRY(sort_rows(rows, labels, order_by));
  if (distinct) dedup_output_rows(rows);
  apply_offset_and_limit(rows, limit, offset);
  return RowsResult{std::move(labels), std::move(rows)};
}

}  // namespace zq
