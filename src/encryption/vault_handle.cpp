#include "encryption/vault_handle.h"

#include <string>

#include "base/utf8_check.h"
#include "db/catalog/status_report.h"
#include "db/open/open.h"
#include "encryption/vault_file.h"
#include "encryption/vault_image.h"
#include "encryption/vault_lock.h"
#include "platform/fs.h"
#include "retrieval/retrieval_module.h"

namespace zq {

namespace {

DbError poisoned_error() {
  return DbError::transaction_outcome_unknown("reopen the vault before further operations");
}

// write_back_vault with the replacement's own failure as it is (Io), and `*replaced` set to
// whether the file now holds `sealed` (then the kept digest is its digest).
Status replace_vault_file(VaultHandle& handle, std::span<const uint8_t> sealed, bool* replaced) {
  *replaced = false;
  if (handle.poisoned) return fail(poisoned_error());
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> current, read_vault_file(handle.path));
  if (blake3(current) != handle.digest) {
    handle.poisoned = true;
    return fail(DbError::transaction("vault changed outside this handle; reopen it"));
  }
  // A failure before the rename leaves the file and the kept digest as they were. After it (the
  // directory flush failed) the file is the new one, and so is the kept digest: the handle goes
  // on from what the file holds.
  Status written = replace_file_atomically(handle.path, sealed, Overwrite::Replace, replaced);
  if (written || *replaced) {
    handle.digest = blake3(sealed);
    *replaced = true;
  }
  return written;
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
  // The file just opened keeps its name through a machine crash from here on: a write-back or
  // rotation whose directory flush failed left a file that nothing else has made sure of, and a
  // host keeps both secrets of such a rotation until an open with the new one succeeds.
  ZQ_TRY(flush_directory(parent_directory(locked.vault_path)));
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
  bool in_place = false;
  if (Status created = replace_file_atomically(locked.vault_path, sealed, Overwrite::Refuse,
                                               &in_place);
      !created) {
    // A new vault whose name may not last is taken away again: the failure leaves no vault.
    if (in_place && !remove_file(locked.vault_path)) {
      return fail(DbError::transaction_outcome_unknown(
          "new vault file was moved into place but its directory flush failed (" +
          format_error(created.error()) + ")"));
    }
    return fail(std::move(created).error());
  }
  const Digest digest = blake3(sealed);
  return std::make_unique<VaultHandle>(VaultHandle{std::move(database),
                                                   std::move(locked.vault_path), std::move(secret),
                                                   std::move(locked.lock), digest, false});
}

Status write_back_vault(VaultHandle& handle, std::span<const uint8_t> sealed, bool* replaced) {
  bool in_place = false;
  Status written = replace_vault_file(handle, sealed, &in_place);
  if (replaced != nullptr) *replaced = in_place;
  if (written || !in_place) return written;
  return fail(DbError::transaction_outcome_unknown(
      "vault file was replaced but its directory flush failed (" + format_error(written.error()) +
      ")"));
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
  bool replaced = false;
  Status written = replace_vault_file(handle, sealed, &replaced);
  if (!replaced) return written;
  // The file is sealed with the new secret now, so the handle writes with it from here on.
  handle.secret = std::move(new_secret);  // the old secret's buffer is wiped by the move
  if (written) return ok();
  return fail(DbError::transaction_outcome_unknown(
      "re-keyed vault file was moved into place but its directory flush failed (" +
      format_error(written.error()) + "); either secret may open the vault"));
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
