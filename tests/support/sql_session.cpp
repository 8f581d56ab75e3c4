/*
 * Implements the SQL test helpers: run_sql parses and then executes, and each must_ helper builds
 * on must_run, recording any failure through ADD_FAILURE so the test keeps running with a
 * placeholder result.
 */
#include "support/sql_session.h"

#include <gtest/gtest.h>

#include <string>

#include "db/exec/execute_statement.h"
#include "engine/query/parser.h"

namespace zq::testing {

Result<QueryResult> run_sql(Database& db, std::string_view sql, QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(sql));
  return execute_statement(db, std::move(statement), budget);
}

QueryResult must_run(Database& db, std::string_view sql) {
  Result<QueryResult> result = run_sql(db, sql);
  if (!result) {
    ADD_FAILURE() << sql << ": " << format_error(result.error());
    // ADD_FAILURE does not abort the test, so DoneResult stands in; must_mutate and must_select
    // then record a second failure.
    return DoneResult{};
  }
  return std::move(*result);
}

uint64_t must_mutate(Database& db, std::string_view sql) {
  QueryResult result = must_run(db, sql);
  if (const auto* m = std::get_if<MutatedResult>(&result)) return m->count;
  ADD_FAILURE() << sql << ": not a row count";
  // Zero only follows a recorded failure.
  return 0;
}

std::vector<std::vector<Value>> must_select(Database& db, std::string_view sql) {
  QueryResult result = must_run(db, sql);
  if (auto* rows = std::get_if<RowsResult>(&result)) return std::move(rows->rows);
  ADD_FAILURE() << sql << ": not rows";
  return {};
}

}  // namespace zq::testing
