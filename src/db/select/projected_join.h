// The projected join: a SELECT of plain columns over a driving table and one JOIN, with nothing
// after the join (no WHERE, grouping, DISTINCT or ORDER BY) and no budget. Its output rows are
// built straight from the columns they show instead of from whole joined rows:
//   - the driving table's rows are kept as their join key and the output columns they feed,
//     side by side in one flat list (no list per row);
//   - the right side, read by the method the general join would choose for the same probe keys,
//     is kept as the output columns of each row, chained under its key in the order found;
//   - each left row, in order, then gives one output row per right row of its key, or, in a
//     LEFT JOIN without one, one row with Null for the right columns.
// The same rows, order, labels and errors as the general join (join.h) projected afterwards; the
// only allocations per row are the output rows themselves. Reads only.
//
// Twin of the general join (join.h), kept for speed: tests/db/select/projected_join_test.cpp
// proves the two equal on generated tables, damaged fields included.
#pragma once

#include <optional>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/statement.h"
#include "storage/query_result.h"
#include "storage/record.h"

namespace zq {

// None, having read nothing, when the statement is not of that form or one of its names
// (tables, ON columns, output columns) does not resolve: the general join then runs and reports
// the error where it always has. Otherwise the driving scan's and the right side's errors.
// `left_read` and `right_read` are the driving and joined tables' field masks.
// REQUIRES: the storage guard is free.
Result<std::optional<RowsResult>> execute_projected_join(Database& db,
                                                         const Statement::SelectJoin& select,
                                                         const QueryBudget* budget,
                                                         FieldMask left_read, FieldMask right_read);

}  // namespace zq
