// Test helpers for running SQL against a Database through execute_statement: run a statement,
// insist that it succeeds, read rows back, and tell whether the transaction operations are
// built yet (tests of transactional paths skip until they are).
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "storage/query_result.h"
#include "storage/value.h"

namespace zq {

// Values print in their debug form in test failures.
inline void PrintTo(const Value& value, std::ostream* out) {
  *out << format_value_debug(value);
}

}  // namespace zq

namespace zq::testing {

// Parses and executes one statement; a parse error is returned like an execution error.
Result<QueryResult> run_sql(Database& db, std::string_view sql, QueryBudget* budget = nullptr);

// Runs a statement that must succeed (a test failure otherwise) and returns its result.
QueryResult must_run(Database& db, std::string_view sql);

// The affected-row count of a statement that must succeed with Mutated.
uint64_t must_mutate(Database& db, std::string_view sql);

// The rows of a SELECT that must succeed.
std::vector<std::vector<Value>> must_select(Database& db, std::string_view sql);

inline Value I(int64_t v) {
  return Value::integer(v);
}
inline Value D(i128 millionths) {
  return Value::decimal(millionths);
}
inline Value T(std::string s) {
  return Value::text(std::move(s));
}
inline Value N() {
  return Value::null();
}

using Rows = std::vector<std::vector<Value>>;

}  // namespace zq::testing
