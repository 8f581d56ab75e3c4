// The exports that move a whole database out as an image or in as a SQL dump: zq_export (the
// single-file image in a caller-owned byte buffer, released with zq_bytes_free; out_len is
// checked before the handle, and every failure but a contained fault leaves 0 behind it) and
// zq_import_sql (the dump run statement by statement, answered by its report). Both clear
// LastError and run under the fault guard.
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/image/image.h"
#include "db/result/result_json.h"
#include "db/statement_api/dump_import.h"
#include "db/txn/write_guards.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "zanquill.h"

extern "C" uint8_t* zq_export(ZqDatabase* db, size_t* out_len) {
  return zq::guarded_export<uint8_t*>(nullptr, [&]() -> uint8_t* {
    if (!zq::check_handle(out_len, "zq_export: out_len is NULL")) return nullptr;
    if (!zq::check_handle(db, "zq_export: db handle is NULL")) {
      *out_len = 0;
      return nullptr;
    }
    // Outside a transaction a workspace's export publishes, so it runs as a write does: under
    // the workspace lock, on the catalog the workspace has now.
    zq::Result<std::vector<uint8_t>> image = std::vector<uint8_t>();
    zq::Status exported = zq::run_holding_workspace_lock(db->db, [&]() -> zq::Status {
      image = zq::export_image(db->db);
      return zq::ok();
    });
    if (!exported) image = zq::fail(exported.error());
    if (!image) {
      *out_len = 0;
      return zq::export_failure<uint8_t*>(image.error(), nullptr);
    }
    uint8_t* out = zq::return_result_bytes(*image);
    *out_len = image->size();
    return out;
  });
}

extern "C" char* zq_import_sql(ZqDatabase* db, const char* dump) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    if (!zq::check_handle(db, "zq_import_sql: db handle is NULL")) return nullptr;
    std::string_view text;
    if (!zq::check_text(dump, "zq_import_sql: dump is NULL or not valid UTF-8", text)) {
      return nullptr;
    }
    return zq::return_result_string(zq::serialize_dump_report(zq::import_sql_dump(db->db, text)));
  });
}
