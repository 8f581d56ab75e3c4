// The plan of a projected join (projected_join.h): which output column comes from which side,
// which right columns each kept right row holds, and the two join columns. Made from the names
// alone, without reading a row.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "db/budget.h"
#include "db/database.h"
#include "engine/query/statement.h"

namespace zq {

// Where one output column comes from: a column of the driving table (`take`: the last output
// column reading it, which may take the value instead of copying it), or a slot of the kept
// right values.
struct JoinOutputColumn {
  bool from_left = false;
  size_t column = 0;  // from the left: the table column; from the right: the kept slot
  bool take = false;
};

// The resolved shape of a projected join.
struct ProjectedJoinPlan {
  const Table* right = nullptr;
  size_t left_index = 0;
  size_t right_index = 0;
  std::vector<size_t> right_kept;  // table columns kept per right row
  std::vector<JoinOutputColumn> output;
  std::vector<std::pair<size_t, size_t>> right_output;  // (output column, kept right slot)
};

// The plan, or none when the statement is not a projected join or one of its names does not
// resolve (the general join then reports it).
std::optional<ProjectedJoinPlan> plan_projected_join(const Database& db,
                                                     const Statement::SelectJoin& select,
                                                     const QueryBudget* budget);

}  // namespace zq
