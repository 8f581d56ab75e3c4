// The exports of prepared statements: zq_prepare checks SQL text once and keeps it in a
// statement handle, zq_stmt_parameter_count reads its placeholder count, zq_stmt_execute runs it
// with a JSON parameter array, zq_stmt_close releases it. A statement handle belongs to no
// database: it may run on any handle and outlive the one it was prepared with. zq_stmt_close
// neither clears LastError nor runs under the guard; it does no work that can fault.
#include <string>
#include <string_view>
#include <utility>

#include "db/result/result_json.h"
#include "db/statement_api/param_json.h"
#include "db/statement_api/prepared_statement.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "zanquill.h"

extern "C" ZqStatement* zq_prepare(ZqDatabase* db, const char* sql) {
  return zq::guarded_export<ZqStatement*>(nullptr, [&]() -> ZqStatement* {
    if (!zq::check_handle(db, "zq_prepare: db handle is NULL")) return nullptr;
    std::string_view text;
    if (!zq::check_text(sql, "zq_prepare: sql is NULL or not valid UTF-8", text)) return nullptr;
    zq::Result<zq::PreparedStatement> prepared = zq::prepare_statement(text);
    if (!prepared) return zq::export_failure<ZqStatement*>(prepared.error(), nullptr);
    return new ZqStatement{std::move(*prepared)};
  });
}

extern "C" size_t zq_stmt_parameter_count(const ZqStatement* stmt) {
  return zq::guarded_export<size_t>(0, [&]() -> size_t {
    if (!zq::check_handle(stmt, "zq_stmt_parameter_count: statement handle is NULL")) return 0;
    return static_cast<size_t>(stmt->prepared.parameter_count);
  });
}

extern "C" char* zq_stmt_execute(const ZqStatement* stmt, ZqDatabase* db, const char* params) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    if (!zq::check_handle(stmt, "zq_stmt_execute: statement handle is NULL")) return nullptr;
    if (!zq::check_handle(db, "zq_stmt_execute: db handle is NULL")) return nullptr;
    std::string_view params_text;
    if (!zq::check_text(params, "zq_stmt_execute: params is NULL or not valid UTF-8",
                        params_text)) {
      return nullptr;
    }
    auto values = zq::parse_params_json("zq_stmt_execute", params_text);
    if (!values) {
      zq::set_last_error(std::move(values.error()));
      return nullptr;
    }
    const uint64_t expected = stmt->prepared.parameter_count;
    if (values->size() != expected) {
      return zq::export_failure<char*>(
          zq::DbError::schema("prepared statement expects " + std::to_string(expected) +
                              " parameters, got " + std::to_string(values->size())),
          nullptr);
    }
    zq::Result<zq::QueryResult> result =
        zq::execute_prepared(db->db, stmt->prepared, std::move(*values));
    if (!result) return zq::export_failure<char*>(result.error(), nullptr);
    return zq::return_result_string(zq::serialize_query_result(*result));
  });
}

extern "C" void zq_stmt_close(ZqStatement* stmt) {
  delete stmt;
}
