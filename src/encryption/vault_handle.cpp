#include "encryption/vault_handle.h"

#include <string>

#include "base/utf8_check.h"
#include "db/catalog/status_report.h"
#include "db/open/open.h"
#include "encryption/vault_file.h"
#include "encryption/vault_image.h"
#include "encryption/vault_lock.h"
#include "retrieval/retrieval_module.h"

namespace zq {

namespace {

DbError poisoned_error() {
  return DbError::transaction_outcome_unknown("reopen the vault before further operations");
}

}  // namespace

Result<std::unique_ptr<VaultHandle>> handle_vault_open(const char* path, const uint8_t* secret,
                                                       size_t secret_length, int secret_kind,
                                                       int create) {
  if (path == nullptr) return fail(DbError::query("invalid vault path"));
  const std::string_view path_text(path);
  if (!is_valid_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(path_text.data()),
                                              path_text.size()))) {
    return fail(DbError::query("invalid vault path"));
  }
  ZQ_ASSIGN_OR_RETURN(Secret checked, check_vault_secret(secret, secret_length, secret_kind));
  switch (create) {
    case 0:
      return open_vault(path_text, std::move(checked));
    case 1:
      return create_vault(path_text, std::move(checked));
    default:
      return fail(DbError::query("create must be 0 or 1"));  // `checked` is wiped as it goes
  }
}

Result<std::unique_ptr<VaultHandle>> open_vault(std::string_view path, Secret secret) {
  install_retrieval_module();
  // On any failure below, `secret` and the lock go out of scope: the secret is wiped and the
  // lock file closed, which releases the lock.
  ZQ_ASSIGN_OR_RETURN(LockedVaultPath locked, lock_vault_file(path));
  ZQ_TRY(remove_vault_leftovers(locked.vault_path));
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_vault_file(locked.vault_path));
  ZQ_ASSIGN_OR_RETURN(Database db, open_vault_image(bytes, secret));
  DecryptedDatabase database(std::move(db));
  const Digest digest = blake3(bytes);
  return std::make_unique<VaultHandle>(VaultHandle{std::move(database),
                                                   std::move(locked.vault_path), std::move(secret),
                                                   std::move(locked.lock), digest, false});
}

Result<std::unique_ptr<VaultHandle>> create_vault(std::string_view path, Secret secret) {
  install_retrieval_module();
  ZQ_ASSIGN_OR_RETURN(LockedVaultPath locked, lock_vault_file(path));
  ZQ_TRY(remove_vault_leftovers(locked.vault_path));
  DecryptedDatabase database(open_memory());
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> sealed, seal_vault_image(database.get(), secret));
  ZQ_TRY(replace_file_atomically(locked.vault_path, sealed, Overwrite::Refuse));
  const Digest digest = blake3(sealed);
  return std::make_unique<VaultHandle>(VaultHandle{std::move(database),
                                                   std::move(locked.vault_path), std::move(secret),
                                                   std::move(locked.lock), digest, false});
}

Status write_back_vault(VaultHandle& handle, std::span<const uint8_t> sealed) {
  if (handle.poisoned) return fail(poisoned_error());
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> current, read_vault_file(handle.path));
  if (blake3(current) != handle.digest) {
    handle.poisoned = true;
    return fail(DbError::transaction("vault changed outside this handle; reopen it"));
  }
  // A failure here leaves the kept digest as it was. Should the rename have happened before
  // the failure (the directory flush failed), the file now differs from the kept digest and the
  // next write-back refuses it: the caller reopens and sees what the file holds.
  ZQ_TRY(replace_file_atomically(handle.path, sealed, Overwrite::Replace));
  handle.digest = blake3(sealed);
  return ok();
}

Status rotate_vault_secret(VaultHandle& handle, Secret new_secret) {
  // `new_secret` is wiped on every early return as it goes out of scope.
  if (handle.poisoned) return fail(poisoned_error());
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> sealed,
                      seal_vault_image(handle.database.get(), new_secret));
  {
    ZQ_ASSIGN_OR_RETURN(Database reopened, open_vault_image(sealed, new_secret));
    DecryptedDatabase copy(std::move(reopened));
    ZQ_TRY(build_inspect_report(copy.get()));
  }  // the verification copy is wiped here
  ZQ_TRY(write_back_vault(handle, sealed));
  handle.secret = std::move(new_secret);  // the old secret's buffer is wiped by the move
  return ok();
}

void drop_vault_handle(std::unique_ptr<VaultHandle> handle) {
  if (!handle) return;
  handle->lock.unlock();
  handle->database.release();
  wipe_vault_secret(handle->secret);
  handle->path.clear();
  handle.reset();  // closes the lock file
}

}  // namespace zq
