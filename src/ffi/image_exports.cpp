// zq_export: the whole database as a single-file image in a caller-owned byte buffer, released
// with zq_bytes_free. Clears LastError and runs under the fault guard; out_len is checked before
// the handle, and every failure but a contained fault leaves 0 behind it.
#include <cstdint>
#include <vector>

#include "db/image.h"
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
    zq::Result<std::vector<uint8_t>> image = zq::export_image(db->db);
    if (!image) {
      *out_len = 0;
      return zq::export_failure<uint8_t*>(image.error(), nullptr);
    }
    uint8_t* out = zq::return_result_bytes(*image);
    *out_len = image->size();
    return out;
  });
}
