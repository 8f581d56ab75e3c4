// DELETE FROM ... WHERE ...: ends the visible rows the WHERE matches. Zero or one row goes
// through end_row_versions_maintaining_retrieval; two or more are ended in one transaction (its
// own, or the open one, which a failed write rolls back whole). The clock advances by one step
// even when nothing matched.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/predicate.h"

namespace zq {

// The write guards; the match scan's errors (TableNotFound first); the budget's cancel and
// deadline; the write's errors. Returns the number of deleted rows.
Result<uint64_t> delete_rows(Database& db, std::string_view table, const Predicate& where,
                             QueryBudget* budget);

}  // namespace zq
