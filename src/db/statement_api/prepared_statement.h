// Prepared statements: SQL text with `?` placeholders checked once and kept for running with
// parameter values, against any database handle.
//
// Nothing parsed is kept: a PreparedStatement is the caller's text and its placeholder count.
// Running one binds the values into the text as literals and parses the bound text again, every
// time, so a row may take a different access path from the last; only literals change, never
// the statement's kind. Holds no reference to any database and never changes after creation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/query_result.h"
#include "engine/query/statement.h"
#include "storage/error.h"
#include "storage/value.h"

namespace zq {

struct PreparedStatement {
  std::string sql;               // the caller's text, unchanged
  uint64_t parameter_count = 0;  // `?` outside quotes, as count_placeholders counts them
};

// Valid exactly when the text parses with NULL in every placeholder: the bind's and the
// parser's errors (a placeholder after LIMIT, OFFSET or BEFORE, where NULL does not parse).
Result<PreparedStatement> prepare_statement(std::string_view sql);

// Binds `parameters` into `sql` (the bind's errors: a count that differs from the placeholders,
// a Blob parameter), parses the bound text and runs it with no budget, under the automatic
// transaction rules of any statement. Compares nothing with a PreparedStatement: a caller that
// holds one checks the parameter count first.
Result<QueryResult> execute_prepared(Database& db, std::string_view sql,
                                     std::span<const Value> parameters);

// prepare_statement keeping the NULL-bound parse, for callers that look at the statement's kind.
struct PreparedParse {
  PreparedStatement prepared;
  Statement statement;
};
Result<PreparedParse> prepare_and_parse(std::string_view sql);

}  // namespace zq
