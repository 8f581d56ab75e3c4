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

  const size_t left_width = names.size();
  names.insert(names.end(), right_names.begin(), right_names.end());
  for (const std::string& name : columns->names) {
    const Result<size_t> position = resolve_column(names, name);
    if (!position) return std::nullopt;
    const bool from_left = *position < left_width;
    plan.output.push_back(JoinOutputColumn{
        from_left, from_left ? *position : slot_of(plan.right_kept, *position - left_width)});
  }
  for (size_t i = 0; i < plan.output.size(); ++i) {
    if (!plan.output[i].from_left) plan.right_output.emplace_back(i, plan.output[i].column);
  }
  // The join key is kept apart from the output, so its column is only ever copied.
  std::vector<bool> used(left_width, false);
  used[plan.left_index] = true;
  for (size_t i = plan.output.size(); i-- > 0;) {
    JoinOutputColumn& column = plan.output[i];
    if (!column.from_left || used[column.column]) continue;
    column.take = true;
    used[column.column] = true;
  }
  return plan;
}

}  // namespace zq
