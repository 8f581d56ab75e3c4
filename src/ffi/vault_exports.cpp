// The four vault exports: open (or create) a vault, answer one JSON request, re-key it, close
// it. Open, request and rotate clear LastError and run under the fault guard; zq_vault_close
// keeps LastError (as zq_close does) unless a fault is contained. A failed open creates no handle
// and leaves no lock held.
#include <memory>
#include <utility>

#include "encryption/secret.h"
#include "encryption/vault_handle.h"
#include "encryption/vault_requests.h"
#include "ffi/handles.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "zanquill.h"

extern "C" ZqVault* zq_vault_open(const char* path, const uint8_t* secret, size_t secret_len,
                                  int secret_kind, int create) {
  return zq::guarded_export<ZqVault*>(nullptr, [&]() -> ZqVault* {
    auto opened = zq::handle_vault_open(path, secret, secret_len, secret_kind, create);
    if (!opened) return zq::export_failure<ZqVault*>(opened.error(), nullptr);
    return new ZqVault{std::move(*opened)};
  });
}

extern "C" char* zq_vault_request(ZqVault* vault, const char* request) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    return zq::text_result(
        zq::handle_vault_request(vault == nullptr ? nullptr : vault->handle.get(), request));
  });
}

extern "C" int zq_vault_rotate(ZqVault* vault, const uint8_t* secret, size_t secret_len,
                               int secret_kind) {
  return zq::guarded_export<int>(0, [&]() -> int {
    if (vault == nullptr) return zq::export_failure(zq::DbError::query("vault is closed"), 0);
    auto checked = zq::check_vault_secret(secret, secret_len, secret_kind);
    if (!checked) return zq::export_failure(checked.error(), 0);
    return zq::status_result(zq::rotate_vault_secret(*vault->handle, std::move(*checked)));
  });
}

extern "C" void zq_vault_close(ZqVault* vault) {
  if (vault == nullptr) return;
  zq::guarded_close([&] {
    std::unique_ptr<ZqVault> owned(vault);
    zq::drop_vault_handle(std::move(owned->handle));
  });
}
