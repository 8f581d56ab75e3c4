// execute_with_limits: one statement run under a query budget, for callers that execute SQL on
// behalf of someone else (ranked retrieval, vault requests). It binds the parameters into the
// text, creates the budget, parses, runs the statement through execute_statement with that
// budget, and refuses a row result larger than the result-row limit.
//
// The budget lives for this call alone; its counters are not handed back. Errors of binding,
// parsing and execution pass through unchanged.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/access/table_rows.h"
#include "db/budget.h"
#include "db/database.h"
#include "storage/query_result.h"
#include "storage/value.h"

namespace zq {

// Binding comes first, before the cancel flag or the deadline is looked at; then the cancel
// and deadline check; then parsing and execution. A Rows result is checked once more for cancel
// and deadline and then against max_result_rows ("result has more than {} rows; add or lower
// LIMIT"); Mutated and Done results are returned as they are. `labels_read` as for
// execute_statement: the values of a SELECT's other result columns may come out Null, with the
// same charges and errors. `ids_read` as for execute_statement; a SELECT answered in columns
// has its rows counted there for the result-row check.
Result<QueryResult> execute_with_limits(Database& db, std::string_view sql,
                                        std::span<const Value> parameters,
                                        const QueryLimits& limits,
                                        std::shared_ptr<const CancelFlag> cancel,
                                        const std::vector<std::string>* labels_read = nullptr,
                                        std::optional<IdColumn>* ids_read = nullptr);

}  // namespace zq
