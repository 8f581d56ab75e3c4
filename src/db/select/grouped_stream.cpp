/*
 * Binds a grouping SELECT to a table's columns and folds row versions into per-group accumulators
 * as they stream past. begin_grouped_stream must run first, then accumulate_group_row once per
 * stored version, then finish_grouped_stream once. All three share one GroupingContext, whose
 * `groups` map owns each key and its accumulators. `group_index` holds iterators into that map,
 * and the accumulators of a group are indexed like `items`.
 */
#include "db/select/grouped_stream.h"

#include <utility>

#include "base/fault.h"
#include "db/eval/predicate_eval.h"

namespace zq {
namespace {

// An `ended` of 0 means the version was never ended. For example, a version created at 5 and ended
// at 9 is visible at snapshots 5 to 8 but not at 4 or 9.
bool is_visible(uint64_t created, uint64_t ended, uint64_t snapshot) {
  return created <= snapshot && (ended == 0 || snapshot < ended);
}

}  // namespace

Result<std::vector<GroupedItem>> resolve_grouped_items(std::span<const SelectItem> items,
                                                       std::span<const std::string> column_names) {
  std::vector<GroupedItem> resolved;
  resolved.reserve(items.size());
  // The result keeps the order of `items`, so accumulator i and output value i belong to item i.
  for (const SelectItem& item : items) {
    GroupedItem bound;
    const std::string* name = nullptr;
    if (const auto* column = std::get_if<SelectItem::Column>(&item.form)) {
      name = &column->name;
    } else if (const auto* aggregate = std::get_if<SelectItem::Aggregate>(&item.form)) {
      bound.aggregate = aggregate->call.kind;
      // An aggregate without a column leaves `bound.column` empty, and the accumulator is later
      // fed a null value pointer.
      if (aggregate->call.column) name = &*aggregate->call.column;
    } else {
      return fail(
          DbError::query("scalar expressions cannot yet be mixed with GROUP BY or aggregates"));
    }
    if (name != nullptr) {
      ZQ_ASSIGN_OR_RETURN(bound.column, resolve_column(column_names, *name));
    }
    resolved.push_back(bound);
  }
  return resolved;
}

Result<GroupingContext> begin_grouped_stream(std::span<const std::string> column_names,
                                             std::span<const SelectItem> items,
                                             std::span<const std::string> group_by,
                                             std::span<const OrderKey> order_by, bool distinct,
                                             std::optional<uint64_t> limit, uint64_t offset,
                                             uint64_t snapshot, QueryBudget* budget) {
  // Grouping zero rows runs the full validation and yields the output labels; the rows it returns
  // are discarded.
  ZQ_ASSIGN_OR_RETURN(RowsResult shape_only,
                      group_materialized_rows(column_names, {}, items, group_by, nullptr, order_by,
                                              distinct, limit, offset));
  GroupingContext context;
  context.snapshot = snapshot;
  context.budget = budget;
  context.labels = std::move(shape_only.columns);
  ZQ_ASSIGN_OR_RETURN(context.shape, validate_grouped_items(column_names, items, group_by));
  ZQ_ASSIGN_OR_RETURN(context.items, resolve_grouped_items(items, column_names));
  context.order_by.assign(order_by.begin(), order_by.end());
  context.distinct = distinct;
  context.limit = limit;
  context.offset = offset;
  if (group_by.empty()) {
    ZQ_TRY(admit_group(budget, {}, items.size()));
    // The map is empty here, so emplace always inserts. The empty key then equals the view of
    // every row, because there are no GROUP BY indexes to compare.
    context.group_index.add(
        context.groups.emplace(Row{}, std::vector<Accumulator>(items.size())).first);
  }
  return context;
}

Status accumulate_group_row(GroupingContext& context, uint64_t created, uint64_t ended,
                            std::span<const Value> values) {
  if (context.budget != nullptr) ZQ_TRY(charge_scanned_row(*context.budget));
  if (!is_visible(created, ended, context.snapshot)) return ok();

  const std::span<const size_t> indexes = context.shape.group_indexes;
  // Looking up by view copies nothing; `groups.end()` is the not-found answer.
  auto it = context.group_index.find(GroupKeyView{values, indexes}, context.groups.end());
  if (it == context.groups.end()) {
    // The key is copied and admitted before the group exists, so a failed admission leaves the map
    // and index unchanged.
    Row key = build_group_key(values, indexes);
    ZQ_TRY(admit_group(context.budget, key, context.items.size()));
    it = context.groups.emplace(std::move(key), std::vector<Accumulator>(context.items.size()))
             .first;
    // The index must learn every new entry; std::map iterators stay valid across later inserts.
    context.group_index.add(it);
  }
  std::vector<Accumulator>& accumulators = it->second;
  for (size_t i = 0; i < context.items.size(); ++i) {
    const GroupedItem& item = context.items[i];
    // A column item has no accumulator input; its value comes from the group key at finish.
    if (!item.aggregate) continue;
    const Value* value = nullptr;
    if (item.column) {
      ZQ_INVARIANT(*item.column < values.size(), "aggregate column beyond the row");
      value = &values[*item.column];
    }
    const bool extreme =
        *item.aggregate == AggregateKind::Min || *item.aggregate == AggregateKind::Max;
    if (extreme && context.budget != nullptr && value != nullptr &&
        (value->is_text() || value->is_blob())) {
      ZQ_TRY(charge_value_bytes(*context.budget, "aggregate extreme", *value));
    }
    // For COUNT(*) `value` stays null.
    ZQ_TRY(update_accumulator(accumulators[i], *item.aggregate, value));
  }
  return ok();
}

Result<RowsResult> finish_grouped_stream(GroupingContext&& context) {
  std::vector<Row> output;
  output.reserve(context.groups.size());
  // Groups come out in GroupKeyLess order, which is the order the output has before ORDER BY is
  // applied.
  for (const auto& [key, accumulators] : context.groups) {
    Row out;
    out.reserve(context.items.size());
    for (size_t i = 0; i < context.items.size(); ++i) {
      const GroupedItem& item = context.items[i];
      if (item.aggregate) {
        ZQ_ASSIGN_OR_RETURN(Value value, finalize_accumulator(accumulators[i], *item.aggregate));
        out.push_back(std::move(value));
      } else {
        const std::optional<size_t> position = context.shape.key_positions[i];
        ZQ_INVARIANT(position.has_value(), "column item outside the group key");
        out.push_back(key[*position]);
      }
    }
    // Each finished row is charged before it is kept, so the first failing charge ends the query
    // without a partial result.
    if (context.budget != nullptr) ZQ_TRY(charge_row_bytes(*context.budget, out));
    output.push_back(std::move(out));
  }
  return finish_grouped_output(std::move(context.labels), std::move(output), context.order_by,
                               context.distinct, context.limit, context.offset);
}

}  // namespace zq
