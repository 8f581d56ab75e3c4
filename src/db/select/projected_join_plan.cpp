/*
 * Decides whether a one-JOIN SELECT fits the projected join and lays out its columns. The layout
 * says which left values feed which output position, which right columns are kept and in which
 * slot, and which left values may be moved rather than copied. ProbeKeys collects the driving keys
 * for as long as probing stays cheaper than scanning. visit_projected_right_rows uses those keys
 * to read the joined table through its column index, and otherwise scans it whole.
 */
#include "db/select/projected_join_plan.h"

#include <span>
#include <string>
#include <tuple>
#include <variant>

#include "db/eval/predicate_eval.h"
#include "db/select/join_condition.h"
#include "db/select/pipeline.h"
#include "db/select/projection.h"

namespace zq {
namespace {

// The slot of `column` in `kept`, added when absent.
size_t slot_of(std::vector<size_t>& kept, size_t column) {
  // Linear search, so repeats of one right column share one slot. Example: columns 3, 5, 3 give
  // slots 0, 1, 0 and leave kept as {3, 5}.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == column) return i;
  }
  kept.push_back(column);
  return kept.size() - 1;
}

}  // namespace

std::optional<ProjectedJoinPlan> plan_projected_join(const Database& db,
                                                     const Statement::SelectJoin& select,
                                                     const QueryBudget* budget) {
  const auto* columns = std::get_if<SelectProjection::Columns>(&select.projection.form);
  // A budget rules the plan out; both right-side reads below pass no budget.
  if (!columns || budget || select.joins.size() != 1 || select.predicate || select.distinct ||
      !select.order_by.empty() || is_grouping_select(select)) {
    return std::nullopt;
  }
  const JoinClause& clause = select.joins.front();
  const auto left = db.tables.find(select.table);
  const auto right = db.tables.find(clause.table);
  if (left == db.tables.end() || right == db.tables.end()) return std::nullopt;

  ProjectedJoinPlan plan;
  plan.right = &right->second;
  std::vector<std::string> names = qualify_column_names(select.alias ? *select.alias : select.table,
                                                        std::span(left->second.columns));
  const std::vector<std::string> right_names = qualify_column_names(
      clause.alias ? *clause.alias : clause.table, std::span(plan.right->columns));
  const auto indexes =
      resolve_join_condition(names, right_names, clause.left_column, clause.right_column);
  if (!indexes) return std::nullopt;
  std::tie(plan.left_index, plan.right_index) = *indexes;
  if (plan.right_index >= plan.right->columns.size()) return std::nullopt;

  // Names are resolved against the left names followed by the right ones, so a position below
  // left_width is a left column. Example: with 3 left columns, position 4 is right column 1.
  const size_t left_width = names.size();
  names.insert(names.end(), right_names.begin(), right_names.end());
  for (const std::string& name : columns->names) {
    const Result<size_t> position = resolve_column(names, name);
    if (!position) return std::nullopt;
    const bool from_left = *position < left_width;
    plan.output.push_back(JoinOutputColumn{
        from_left, from_left ? *position : slot_of(plan.right_kept, *position - left_width)});
  }
  // Each pair is an output position fed from the right and its slot in right_kept.
  for (size_t i = 0; i < plan.output.size(); ++i) {
    if (!plan.output[i].from_left) plan.right_output.emplace_back(i, plan.output[i].column);
  }
  // The join key is kept apart from the output, so its column is only ever copied.
  std::vector<bool> used(left_width, false);
  // The join key's column is marked used so no output column moves it.
  used[plan.left_index] = true;
  // Walks backwards so the last output occurrence of each left column is the one moved.
  // left_output_row fills forward, so earlier occurrences copy the value before it is taken.
  for (size_t i = plan.output.size(); i-- > 0;) {
    JoinOutputColumn& column = plan.output[i];
    if (!column.from_left || used[column.column]) continue;
    column.take = true;
    used[column.column] = true;
  }
  return plan;
}

bool ProbeKeys::add(const Value& key) {
  // Null and repeated keys are accepted without being counted. Each new key asks
  // probing_is_cheaper with the distinct count so far, and a false ends the collection.
  if (key.is_null() || !seen_.insert(key).second) return true;
  return probing_is_cheaper(right_, seen_.size());
}

std::vector<Value> ProbeKeys::take() {
  std::vector<Value> keys = seen_.take_keys();
  // Keys are normalized only here, after deduplication on their raw form.
  for (Value& key : keys) key = normalize_join_key(key);
  return keys;
}

Status visit_projected_right_rows(Database& db, const Statement::SelectJoin& select,
                                  const ProjectedJoinPlan& plan, FieldMask right_read,
                                  FunctionRef<std::optional<std::vector<Value>>()> probe_keys,
                                  TakeRightRow take) {
  const Table& right = *plan.right;
  // The index is looked up under the join column's own name. probe_keys is called only when that
  // index exists, so without one no left key is gathered.
  const auto index = right.column_indexes.find(right.columns[plan.right_index]);
  if (index != right.column_indexes.end()) {
    std::optional<std::vector<Value>> keys = probe_keys();
    if (keys) {
      return visit_probed_right_rows(db, right, index->second, plan.right_index, std::move(*keys),
                                     select.before, nullptr, take);
    }
  }
  return visit_scanned_right_rows(db, select.joins.front().table, plan.right_index, select.before,
                                  nullptr, right_read, take);
}

}  // namespace zq
