/*
 * Answers a one-JOIN SELECT of plain columns without building whole joined rows.
 * plan_projected_join checks the form and lays out the columns. The driving table is scanned into
 * output-shaped rows, each carrying its join key at the back. Those keys choose between probing
 * the joined table's index and scanning it, and each right row's kept values are stored flat under
 * its key's chain. A final pass turns each left row into one output row per chained right row, and
 * project_select_rows applies LIMIT and OFFSET under the selected names.
 */
#include "db/select/projected_join.h"

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "db/access/table_rows.h"
#include "db/eval/predicate_eval.h"
#include "db/select/join_condition.h"
#include "db/select/join_key_table.h"
#include "db/select/join_right_rows.h"
#include "db/select/order.h"
#include "db/select/pipeline.h"
#include "db/select/projected_join_plan.h"
#include "db/select/projection.h"

namespace zq {
namespace {

// The right side kept for output: each row's kept values, in the order found, chained under its
// key's id.
struct RightSide : KeyedRowChains {
  // The joining loop reads row r's values at r * right_kept.size(), so each call of take must push
  // exactly right_kept.size() values after its add.
  std::vector<Value> values;  // by row: right_kept.size() values
};

Status read_right_side(Database& db, const Statement::SelectJoin& select,
                       const ProjectedJoinPlan& plan, const std::vector<Row>& rows,
                       FieldMask right_read, RightSide& side) {
  const auto take = [&](const Value& key, std::vector<Value>& values) {
    side.add(key);
    for (const size_t column : plan.right_kept) side.values.push_back(std::move(values[column]));
  };

  // Left keys are gathered only when the visit asks for them, that is, when the right join column
  // is indexed. A false from add means probing no longer pays, and the right table is then scanned
  // instead.
  const auto probe_keys = [&]() -> std::optional<std::vector<Value>> {
    ProbeKeys keys(*plan.right);
    for (const Row& row : rows) {
      if (!keys.add(row.back())) return std::nullopt;
    }
    return keys.take();
  };
  return visit_projected_right_rows(db, select, plan, right_read, probe_keys, take);
}

// A left row as an output row: its output columns in place, Null where a right value goes, and
// its join key appended after them (taken off once the row is joined).
Row left_output_row(const ProjectedJoinPlan& plan, std::vector<Value>& values) {
  Row row;
  row.reserve(plan.output.size() + 1);
  for (const JoinOutputColumn& column : plan.output) {
    if (!column.from_left) {
      row.emplace_back();
    } else if (column.take) {
      row.push_back(std::move(values[column.column]));
    } else {
      row.push_back(values[column.column]);
    }
  }
  // The key goes last and by move. The plan never marks its column for taking, so any output
  // column showing the key was copied above, before this move.
  row.push_back(std::move(values[plan.left_index]));
  return row;
}

// Sets the right columns of an output row from a right row's kept values.
void fill_right_values(const ProjectedJoinPlan& plan, const Value* right, Row& row) {
  for (const auto& [position, slot] : plan.right_output) row[position] = right[slot];
}

}  // namespace

Result<std::optional<RowsResult>> execute_projected_join(Database& db,
                                                         const Statement::SelectJoin& select,
                                                         const QueryBudget* budget,
                                                         FieldMask left_read,
                                                         FieldMask right_read) {
  const std::optional<ProjectedJoinPlan> found = plan_projected_join(db, select, budget);
  if (!found) return std::optional<RowsResult>{};
  const ProjectedJoinPlan& plan = *found;

  std::vector<Row> left_rows;
  ZQ_TRY(visit_table_rows(
      db, select.table, nullptr, select.before, nullptr,
      [&](std::vector<Value>& values) { left_rows.push_back(left_output_row(plan, values)); },
      left_read));

  RightSide side;
  ZQ_TRY(read_right_side(db, select, plan, left_rows, right_read, side));

  const bool left_join = select.joins.front().kind == JoinKind::Left;
  const size_t right_width = plan.right_kept.size();
  std::vector<Row> rows;
  rows.reserve(left_rows.size());
  for (Row& left : left_rows) {
    // The key is looked up and then dropped, leaving the row exactly as wide as the output.
    const std::optional<size_t> id = side.keys.find(left.back());
    left.pop_back();
    if (!id) {
      if (left_join) rows.push_back(std::move(left));
      continue;
    }
    // Every right row of the key except the last gets its own copy of the left row; the last fills
    // the left row itself, so n right rows cost n - 1 copies. Example: the chain 0 → 4 → kNoRow
    // gives a copy filled from row 0, then the left row filled from row 4.
    size_t row = side.first[*id];
    for (; side.next[row] != kNoRow; row = side.next[row]) {
      fill_right_values(plan, side.values.data() + row * right_width, rows.emplace_back(left));
    }
    fill_right_values(plan, side.values.data() + row * right_width, left);
    rows.push_back(std::move(left));
  }
  // Releases the emptied left rows before the projection allocates the result.
  left_rows = {};

  // The rows already hold exactly the selected columns in order, so they are projected as `*`
  // under the selected names; only LIMIT and OFFSET remain to apply.
  const auto& names = std::get<SelectProjection::Columns>(select.projection.form).names;
  const SelectProjection all{SelectProjection::All{}};
  ZQ_ASSIGN_OR_RETURN(RowsResult result, project_select_rows(names, std::move(rows), all, {}, false,
                                                             select.limit, select.offset));
  return std::optional<RowsResult>(std::move(result));
}

}  // namespace zq
