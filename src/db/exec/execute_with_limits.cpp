/*
 * Runs one SQL text under a fresh QueryBudget. The parameters are bound into the text, the budget
 * is checked, and the bound text is parsed and executed with that same budget. The row count of a
 * Rows result is then checked against the limits.
 */
#include "db/exec/execute_with_limits.h"

#include <string>
#include <utility>

#include "db/exec/execute_statement.h"
#include "engine/query/binding.h"
#include "engine/query/parser.h"

namespace zq {

Result<QueryResult> execute_with_limits(Database& db, std::string_view sql,
                                        std::span<const Value> parameters,
                                        const QueryLimits& limits,
                                        std::shared_ptr<const CancelFlag> cancel,
                                        const std::vector<std::string>* labels_read,
                                        std::optional<IdColumn>* ids_read) {
  ZQ_ASSIGN_OR_RETURN(std::string bound, bind_parameters(sql, parameters));
  QueryBudget budget(limits, std::move(cancel));
  ZQ_TRY(check_budget(budget));
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(bound));
  ZQ_ASSIGN_OR_RETURN(QueryResult result,
                      execute_statement(db, std::move(statement), &budget, labels_read, ids_read));
  // Only a Rows result gets the final check; Mutated and Done fall through to the return
  // untouched.
  if (const auto* rows = std::get_if<RowsResult>(&result)) {
    // A SELECT answered in columns reports its row count in ids_read, so that count is used
    // instead of rows->rows.size().
    const bool in_columns = ids_read != nullptr && ids_read->has_value();
    ZQ_TRY(check_result_rows(budget, in_columns ? (*ids_read)->rows : rows->rows.size()));
  }
  return result;
}

}  // namespace zq
