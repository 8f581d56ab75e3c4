// The exports that run SQL text: zq_query (one statement), zq_query_params (one statement with
// a JSON parameter array) and zq_execute_many (one row write per parameter array, in a
// transaction of its own). Each clears LastError, runs under the fault guard and answers with a
// JSON text the caller frees.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/exec/execute_statement.h"
#include "db/result/result_json.h"
#include "db/statement_api/param_json.h"
#include "db/statement_api/prepared_statement.h"
#include "db/statement_api/write_batch.h"
#include "engine/query/parser.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "zanquill.h"

namespace {

// One message serves all three argument checks of zq_execute_many, so the caller cannot tell which
// argument failed.
constexpr char kExecuteManyBadArguments[] = "zq_execute_many: null handle or invalid UTF-8 input";

using QueryAnswer = std::variant<zq::QueryResult, zq::QueryText>;

// Parsing comes first, and a parse error returns at once through ZQ_ASSIGN_OR_RETURN, so nothing
// runs for SQL that does not parse. The parsed statement is moved into the executor, which answers
// with either a structured result or finished text.
zq::Result<QueryAnswer> parse_and_execute(zq::Database& db, std::string_view sql) {
  ZQ_ASSIGN_OR_RETURN(zq::Statement statement, zq::parse_statement(sql));
  return zq::execute_statement_text(db, std::move(statement));
}

// Used by zq_query_params, whose prepared execution yields only a QueryResult. A failure puts the
// error's text in LastError and gives nullptr.
char* query_result_text(const zq::Result<zq::QueryResult>& result) {
  if (!result) return zq::export_failure<char*>(result.error(), nullptr);
  return zq::return_result_string(zq::serialize_query_result(*result));
}

char* query_answer_text(zq::Result<QueryAnswer> answer) {
  if (!answer) return zq::export_failure<char*>(answer.error(), nullptr);
  // A structured result is serialized to JSON and copied out with malloc.
  if (const auto* result = std::get_if<zq::QueryResult>(&*answer)) {
    return zq::return_result_string(zq::serialize_query_result(*result));
  }
  zq::QueryText& text = std::get<zq::QueryText>(*answer);
  // Text answers leave by one of two paths. With an empty span, the text is copied and refused if
  // it holds a NUL. Otherwise the span that already holds the written text is lent to the caller
  // without a copy, and release_result_string later gives it back.
  if (text.span.empty()) return zq::return_result_string(text.text);
  return zq::return_result_span(std::move(text.span));
}

}  // namespace

extern "C" char* zq_query(ZqDatabase* db, const char* sql) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    if (!zq::check_handle(db, "zq_query: db handle is NULL")) return nullptr;
    std::string_view text;
    if (!zq::check_text(sql, "zq_query: sql is NULL or not valid UTF-8", text)) return nullptr;
    // check_handle runs before check_text, so when the handle is NULL and the SQL is also bad,
    // LastError names the handle.
    return query_answer_text(parse_and_execute(db->db, text));
  });
}

extern "C" char* zq_query_params(ZqDatabase* db, const char* sql, const char* params) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    if (!zq::check_handle(db, "zq_query_params: db handle is NULL")) return nullptr;
    std::string_view text;
    if (!zq::check_text(sql, "zq_query_params: sql is NULL or not valid UTF-8", text)) {
      return nullptr;
    }
    std::string_view params_text;
    if (!zq::check_text(params, "zq_query_params: params is NULL or not valid UTF-8",
                        params_text)) {
      return nullptr;
    }
    // The parameter array is parsed before anything reaches the database. A malformed array stores
    // its error and returns nullptr, so no statement is prepared.
    auto values = zq::parse_params_json("zq_query_params", params_text);
    if (!values) {
      zq::set_last_error(std::move(values.error()));
      return nullptr;
    }
    // Unlike zq_query, the SQL is not parsed here; execute_prepared receives the raw text together
    // with the parsed values.
    return query_result_text(zq::execute_prepared(db->db, text, *values));
  });
}

extern "C" char* zq_execute_many(ZqDatabase* db, const char* sql, const char* batch) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    std::string_view text;
    std::string_view batch_text;
    // The checks short-circuit: the first one that fails stores the shared message and the rest
    // are skipped.
    if (!zq::check_handle(db, kExecuteManyBadArguments) ||
        !zq::check_text(sql, kExecuteManyBadArguments, text) ||
        !zq::check_text(batch, kExecuteManyBadArguments, batch_text)) {
      return nullptr;
    }
    // Every parameter array is converted before any write, so a malformed batch fails without
    // touching the database.
    zq::Result<std::vector<std::vector<zq::Value>>> rows = zq::convert_batch_params(batch_text);
    if (!rows) return zq::export_failure<char*>(rows.error(), nullptr);
    // On success only the returned total is reported, serialized by serialize_batch_report.
    zq::Result<uint64_t> total = zq::execute_many(db->db, text, *rows);
    if (!total) return zq::export_failure<char*>(total.error(), nullptr);
    return zq::return_result_string(zq::serialize_batch_report(*total));
  });
}
