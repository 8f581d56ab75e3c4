// The index planner: given a table and a WHERE predicate, the candidate row addresses its column
// indexes yield, or nothing when no index applies (the caller then walks the page chain).
//
// Candidates may include ended versions and versions that fail the rest of the predicate: the
// caller re-reads each one, re-tests visibility and re-evaluates the whole predicate. With a
// budget the candidates are charged (charge_index_candidates) before they are returned.
#pragma once

#include <optional>
#include <vector>

#include "db/budget.h"
#include "engine/query/predicate.h"
#include "storage/error.h"
#include "storage/page.h"
#include "storage/table_storage.h"

namespace zq {

// The planner itself belongs to the executor's index access paths; until it lands no index
// applies and every caller walks the chain.
Result<std::optional<std::vector<RowAddress>>> select_rows_by_index(const TableStorage& table,
                                                                    const Predicate& predicate,
                                                                    QueryBudget* budget);

}  // namespace zq
