/*
 * Prepares and runs statements with placeholders. prepare_and_parse counts the placeholders and
 * checks that the text parses with NULL in each one. It then builds the template and tries to
 * recognize a direct insert. At run time execute_prepared tries the direct insert, then the
 * template, then binding the values into the text and parsing again.
 */
#include "db/statement_api/prepared_statement.h"

#include <optional>
#include <vector>

#include "db/exec/execute_statement.h"
#include "engine/query/binding.h"
#include "engine/query/parser.h"

namespace zq {

Result<PreparedParse> prepare_and_parse(std::string_view sql) {
  PreparedStatement prepared{std::string(sql), count_placeholders(sql), nullptr, nullptr};
  // Binding NULL to every placeholder gives a parsable statement for the check and for
  // DirectInsert::recognize; a text that fails here fails preparation.
  const std::vector<Value> nulls(prepared.parameter_count, Value::null());
  ZQ_ASSIGN_OR_RETURN(const std::string bound, bind_parameters(sql, nulls));
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(bound));
  // The template may be null; execution checks it before use.
  prepared.statement_template = StatementTemplate::build(sql);
  prepared.direct_insert =
      DirectInsert::recognize(statement, prepared.parameter_count, prepared.statement_template);
  return PreparedParse{std::move(prepared), std::move(statement)};
}

Result<PreparedStatement> prepare_statement(std::string_view sql) {
  ZQ_ASSIGN_OR_RETURN(PreparedParse checked, prepare_and_parse(sql));
  return std::move(checked.prepared);
}

Result<QueryResult> execute_prepared(Database& db, std::string_view sql,
                                     std::span<const Value> parameters) {
  ZQ_ASSIGN_OR_RETURN(const std::string bound, bind_parameters(sql, parameters));
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(bound));
  return execute_statement(db, std::move(statement), nullptr);
}

namespace {

// The last two of the three ways to run a prepared statement: the template where it answers,
// else bind-then-parse.
Result<QueryResult> execute_templated_or_bound(Database& db, const PreparedStatement& prepared,
                                               std::span<const Value> parameters) {
  if (prepared.statement_template) {
    if (std::optional<Statement> statement = prepared.statement_template->instantiate(parameters)) {
      return execute_statement(db, std::move(*statement), nullptr);
    }
  }
  // This fallback works from the SQL text alone, so it answers whatever the template declines.
  return execute_prepared(db, prepared.sql, parameters);
}

}  // namespace

Result<QueryResult> execute_prepared(Database& db, const PreparedStatement& prepared,
                                     std::span<const Value> parameters) {
  // A direct insert takes its row from a list it may move out of.
  if (prepared.direct_insert) {
    // The parameters are copied into a vector that the rvalue overload may move into the row.
    // Without a direct insert, the span goes on uncopied.
    return execute_prepared(db, prepared, std::vector<Value>(parameters.begin(), parameters.end()));
  }
  return execute_templated_or_bound(db, prepared, parameters);
}

Result<QueryResult> execute_prepared(Database& db, const PreparedStatement& prepared,
                                     std::vector<Value>&& parameters) {
  if (prepared.direct_insert) {
    // On std::nullopt the parameters are untouched, so the same values reach the template or the
    // bind.
    if (std::optional<Statement> statement = prepared.direct_insert->statement_for(parameters)) {
      return execute_statement(db, std::move(*statement), nullptr);
    }
  }
  return execute_templated_or_bound(db, prepared, parameters);
}

}  // namespace zq
