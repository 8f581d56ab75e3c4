// execute_statement: the one door through which every parsed SQL statement runs. It wraps a
// writing statement in a transaction of its own when the database keeps a commit log and none
// is open (the automatic transaction), dispatches the statement by kind to its handler, and
// returns the handler's QueryResult: Rows for SELECT and EXPLAIN, Mutated for INSERT, UPDATE
// and DELETE, Done for everything else.
//
// Keeps no state between calls. The only transaction it opens itself is the automatic one,
// which it always ends (commit, or rollback on failure) before returning, except where the
// outcome is reported as TransactionOutcomeUnknown or "transaction callback changed the
// transaction state". Every handler error is returned unchanged, but for one: a SELECT or EXPLAIN
// outside a transaction on a workspace reads without the lock, and a storage or file error it
// meets is settled under the lock (db/open/workspace_sync.h): while another handle holds the
// lock the answer is its lock-conflict error; otherwise the catalog is brought in step under the
// lock (reloaded when another handle published since) and the read runs once more, its answer
// final.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "db/access/table_rows.h"
#include "db/budget.h"
#include "db/database.h"
#include "db/result/result_json.h"
#include "engine/query/statement.h"
#include "json/json_error.h"
#include "storage/query_result.h"

namespace zq {

// `budget` is shared with the caller, whose counters keep what the statement charged.
// `labels_read`, for a SELECT over one table, names the result columns whose values the caller
// reads, and `ids_read` takes its one column's values when the SELECT can answer in columns;
// see execute_select_simple.
Result<QueryResult> execute_statement(Database& db, Statement statement, QueryBudget* budget,
                                      const std::vector<std::string>* labels_read = nullptr,
                                      std::optional<IdColumn>* ids_read = nullptr);

// The same run without a budget, for a caller that wants the result's JSON text: a statement
// that can write its text straight (a projected join) answers with that text, byte for byte
// serialize_query_result of what execute_statement returns; every other with its QueryResult.
// The same errors as execute_statement.
Result<std::variant<QueryResult, QueryText>> execute_statement_text(Database& db,
                                                                    Statement statement);

// Query carrying the display text of a JSON error.
DbError query_error_from_display(const JsonError& error);

}  // namespace zq
