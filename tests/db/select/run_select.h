// Test helper for the SELECT handlers: runs a SELECT or EXPLAIN text through execute_statement,
// as every caller reaches them, and gives its Rows.
#pragma once

#include <string_view>
#include <utility>
#include <variant>

#include "db/budget.h"
#include "db/database.h"
#include "db/exec/execute_statement.h"
#include "db/select/pipeline.h"
#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "storage/query_result.h"

namespace zq::testing {

inline Result<RowsResult> run_select(Database& db, std::string_view sql,
                                     QueryBudget* budget = nullptr) {
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(sql));
  ZQ_ASSIGN_OR_RETURN(QueryResult result, execute_statement(db, std::move(statement), budget));
  if (auto* rows = std::get_if<RowsResult>(&result)) return std::move(*rows);
  return fail(DbError::query("not a SELECT"));
}

// The path a one-table SELECT text takes.
inline SelectPath select_path(const Database& db, std::string_view sql) {
  const Statement statement = parse_statement(sql).value();
  return choose_select_path(db, *statement.get_if<Statement::SelectSimple>());
}

}  // namespace zq::testing
