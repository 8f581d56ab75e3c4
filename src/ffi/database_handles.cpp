// The exports that open and close database handles: in memory, on a workspace directory, from a
// single-file image on disk (read-only) and from image bytes in memory. Each opening export
// clears LastError, runs under the fault guard and installs the retrieval module before it opens
// anything; zq_close has the guard but keeps LastError, so a failure text survives the close. A
// failed open creates no handle.
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "db/image/image.h"
#include "db/open/open.h"
#include "db/txn/transaction.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "retrieval/retrieval_module.h"
#include "zanquill.h"

namespace {

ZqDatabase* new_handle(zq::Result<zq::Database> opened) {
  if (!opened) return zq::export_failure<ZqDatabase*>(opened.error(), nullptr);
  return new ZqDatabase(std::move(*opened));
}

}  // namespace

extern "C" ZqDatabase* zq_open_memory(void) {
  return zq::guarded_export<ZqDatabase*>(nullptr, [] {
    zq::install_retrieval_module();
    return new ZqDatabase(zq::open_memory());
  });
}

extern "C" ZqDatabase* zq_open_dev(const char* path) {
  return zq::guarded_export<ZqDatabase*>(nullptr, [&]() -> ZqDatabase* {
    std::string_view dir;
    if (!zq::check_text(path, "zq_open_dev: path is NULL or not valid UTF-8", dir)) {
      return nullptr;
    }
    zq::install_retrieval_module();
    return new_handle(zq::open_workspace(std::filesystem::path(dir)));
  });
}

extern "C" ZqDatabase* zq_open_prod(const char* path) {
  return zq::guarded_export<ZqDatabase*>(nullptr, [&]() -> ZqDatabase* {
    std::string_view file;
    if (!zq::check_text(path, "zq_open_prod: path is NULL or not valid UTF-8", file)) {
      return nullptr;
    }
    zq::install_retrieval_module();
    return new_handle(zq::open_image(std::filesystem::path(file)));
  });
}

extern "C" ZqDatabase* zq_import(const uint8_t* bytes, size_t len) {
  return zq::guarded_export<ZqDatabase*>(nullptr, [&]() -> ZqDatabase* {
    if (!zq::check_handle(bytes, "zq_import: bytes is NULL")) return nullptr;
    zq::install_retrieval_module();
    return new_handle(zq::import_image(std::span<const uint8_t>(bytes, len)));
  });
}

extern "C" void zq_close(ZqDatabase* db) {
  if (db == nullptr) return;
  zq::guarded_close([&] {
    std::unique_ptr<ZqDatabase> owned(db);
    // Releasing the handle discards the transaction's writes anyway; the rollback undoes what
    // it left outside the handle (the workspace lock, the journal or the marker).
    if (owned->db.transaction.is_open()) (void)zq::rollback_transaction(owned->db);
  });
}
