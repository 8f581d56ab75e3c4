// The joined SELECT (the SelectJoin statement): a driving table followed by INNER and LEFT
// equality joins, each comparing one column of the joined table with one column of the
// relation built so far. The relation is built in memory join by join, filtered by the whole
// WHERE under three-valued logic, and finished by the stages of the one-table SELECT
// (projection.h, grouping.h).
//
// Join keys are the join column's values with Int k taken as Decimal k x 10^6, so numerically
// equal numbers meet; Null is no key and matches nothing on either side. Each join reads its
// right side once, by one of two methods that give the same rows:
//
//   | method                | reads                                      | chosen when          |
//   | equality join         | one scan of the joined table into a hash   | no index on the      |
//   |                       | map from key to its rows                   | right column, or too |
//   |                       |                                            | few rows per key     |
//   | adaptive indexed join | one probe of the right column's index per  | an index, and a      |
//   |                       | distinct non-NULL left key, candidates in  | budget or at least 4 |
//   |                       | address order                              | row versions per key |
//
// Matching is a map lookup per left row; several right rows of one key come in scan order
// (equality join) or address order (indexed join). The driving table is filtered by the part of
// the WHERE that names only it before any join. Under a budget every distinct probe key, every
// right row matched through the index and every joined row is charged. A SELECT changes
// nothing; the rows built so far are dropped with the first error.
//
// Plain columns over one join with nothing after it and no budget are built by the projected
// join (projected_join.h) straight from the columns shown, with the same rows and errors; a
// caller that wants only the result's JSON text gets it written straight from the stored rows
// (projected_join_text.h).
//
// Twins kept for speed: the projected join (projected_join.h) and its JSON text
// (projected_join_text.h) answer the plain-column single joins that this join would answer,
// without building whole joined rows. tests/db/select/projected_join_test.cpp and
// projected_join_text_test.cpp prove them equal to this join (rows, order, labels, errors);
// tests/db/select/join_projection_test.cpp does so for the projection taken while the last join
// builds its rows.
#pragma once

#include <optional>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "db/result/result_json.h"
#include "engine/query/statement.h"
#include "storage/query_result.h"

namespace zq {

// Errors: TableNotFound for the driving or a joined table; the ON errors of
// resolve_join_condition; Corruption "join key is outside the right table schema"; the column
// errors of the WHERE (checked after the joins, also when no row is left); the scans', the
// finishing stages' and the budget's errors ("join probe keys materialized more than {} bytes"
// among them).
// REQUIRES: the storage guard is free.
Result<RowsResult> execute_select_join(Database& db, const Statement::SelectJoin& select,
                                       QueryBudget* budget);

// The same statement without a budget answered as the JSON text of its result, when it is a
// projected join (projected_join_text.h): that text, or its errors. None, having read nothing,
// for every other form.
// REQUIRES: the storage guard is free.
Result<std::optional<QueryText>> execute_select_join_text(Database& db,
                                                          const Statement::SelectJoin& select);

}  // namespace zq
