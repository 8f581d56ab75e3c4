// Prepared statements: SQL text with `?` placeholders checked once and kept for running with
// parameter values, against any database handle.
//
// A PreparedStatement is the caller's text, its placeholder count and, where the text allows
// one, a StatementTemplate that gives the statement for a list of values without parsing the
// text again. Running one gives exactly what binding the values into the text as literals and
// parsing the bound text gives (the template where it can answer, bind-then-parse otherwise),
// so a row may take a different access path from the last; only literals change, never the
// statement's kind. A one-row INSERT of bare placeholders skips the template (DirectInsert).
// Holds no reference to any database; only the template's cache of parameter kinds changes
// after creation.
//
// The three ways give one statement: tests/db/statement_api/direct_insert_test.cpp and
// tests/engine/query/statement_template_test.cpp prove the two fast ones equal to
// bind-then-parse.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"
#include "db/statement_api/direct_insert.h"
#include "engine/query/statement.h"
#include "engine/query/statement_template.h"
#include "storage/query_result.h"
#include "storage/value.h"

namespace zq {

struct PreparedStatement {
  std::string sql;               // the caller's text, unchanged
  uint64_t parameter_count = 0;  // `?` outside quotes, as count_placeholders counts them
  std::shared_ptr<const StatementTemplate>
      statement_template;  // nullptr when the text has no template
  // A one-row INSERT of bare placeholders (see DirectInsert); nullptr for any other text.
  std::shared_ptr<const DirectInsert> direct_insert;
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

// execute_prepared of `prepared.sql`, taking the statement from its template where it can.
Result<QueryResult> execute_prepared(Database& db, const PreparedStatement& prepared,
                                     std::span<const Value> parameters);

// The same taking the parameters, which become the row of a direct insert without a copy.
Result<QueryResult> execute_prepared(Database& db, const PreparedStatement& prepared,
                                     std::vector<Value>&& parameters);

// prepare_statement keeping the NULL-bound parse, for callers that look at the statement's kind.
struct PreparedParse {
  PreparedStatement prepared;
  Statement statement;
};
Result<PreparedParse> prepare_and_parse(std::string_view sql);

}  // namespace zq
