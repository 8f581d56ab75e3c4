// The SELECT-side handlers the statement executor dispatches to: a SELECT over one table, a
// joined SELECT and EXPLAIN. Each returns the Rows of its statement or the error; none changes
// the database.
#pragma once

#include "db/budget.h"
#include "db/database.h"
#include "db/query_result.h"
#include "engine/query/statement.h"
#include "storage/error.h"

namespace zq {

Result<RowsResult> execute_select_simple(Database& db, const Statement::SelectSimple& select,
                                         QueryBudget* budget);
Result<RowsResult> execute_select_join(Database& db, const Statement::SelectJoin& select,
                                       QueryBudget* budget);
// The plan rows ("step", "operation", "detail") of a SelectSimple or SelectJoin statement.
Result<RowsResult> render_explain(Database& db, const Statement& select);

}  // namespace zq
