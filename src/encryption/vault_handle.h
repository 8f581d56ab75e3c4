// VaultHandle: an open vault. It owns the decrypted database, the secret that opens the file,
// the lock on "<file name>.zqlock" for its whole life, and the BLAKE3 digest of the vault file
// as this handle last read or wrote it.
//
// The file changes only through write_back_vault, which first re-reads the file and compares
// its digest (the guard against writers that ignore the lock), then replaces the file
// atomically. A handle that finds the file changed outside it is poisoned: every later
// write-back and rotation (and every request) is refused until it is closed and the vault
// opened again. Failures never leave a lock held or a copy of a secret behind; the decrypted
// database and the secret are wiped when the handle goes.
//
// A handle is used by one thread at a time. open_vault and create_vault install the retrieval
// module (retrieval/retrieval_module.h) before anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/hash.h"
#include "encryption/decrypted_database.h"
#include "encryption/secret.h"
#include "platform/lock.h"
#include "base/error.h"

namespace zq {

struct VaultHandle {
  DecryptedDatabase database;
  // The canonical directory joined with the file name.
  std::filesystem::path path;
  Secret secret;
  FileLock lock;
  // BLAKE3-256 of the whole vault file as last read or written by this handle.
  Digest digest{};
  // Set when a write-back found the file changed outside the handle; never cleared.
  bool poisoned = false;
};

// The body of the vault open export. Failures, in order: Query "invalid vault path" (NULL or not
// UTF-8); check_vault_secret's; Query "create must be 0 or 1" (the secret is wiped); then
// open_vault's or create_vault's.
Result<std::unique_ptr<VaultHandle>> handle_vault_open(const char* path, const uint8_t* secret,
                                                       size_t secret_length, int secret_kind,
                                                       int create);

// Locks, removes the leftover temporary copies of killed write-backs (remove_vault_leftovers),
// reads, decrypts and imports an existing vault, then flushes the vault's directory, so that the
// file it opened keeps its name through a machine crash. Failures: lock_vault_file's,
// remove_vault_leftovers', read_vault_file's, open_vault_image's, the flush's. On failure the lock
// is released and the secret wiped.
Result<std::unique_ptr<VaultHandle>> open_vault(std::string_view path, Secret secret);

// Locks, removes leftover temporary copies as open_vault does, then seals an empty database into
// a new vault file. An existing file at the path is never overwritten (Io). On failure the lock
// is released and the secret wiped, and no vault file is left: one whose directory flush failed
// is removed again (should that removal fail, TransactionOutcomeUnknown "new vault file was
// moved into place but its directory flush failed ({})", and the file stays).
Result<std::unique_ptr<VaultHandle>> create_vault(std::string_view path, Secret secret);

// Writes sealed envelope bytes back to the handle's file. Failures, in order:
// TransactionOutcomeUnknown "reopen the vault before further operations" (poisoned);
// read_vault_file's (the handle unchanged); Transaction "vault changed outside this handle;
// reopen it" when the file's digest is not the kept one (the handle is poisoned);
// replace_file_atomically's before its rename (file and handle unchanged); after the rename,
// when the directory flush failed, TransactionOutcomeUnknown "vault file was replaced but its
// directory flush failed ({})": the file holds `sealed`, though a machine crash could bring the
// old file back. Whenever the file holds `sealed` (success, or that failure) the kept digest is
// that of `sealed` and `replaced` (when given) is set: the caller makes its new state the
// handle's, as the file now has it.
Status write_back_vault(VaultHandle& handle, std::span<const uint8_t> sealed,
                        bool* replaced = nullptr);

// Re-keys the vault: seals the database under `new_secret`, verifies the sealed bytes by opening
// them again and reading the copy through (the storage status report), writes them back, and
// only then replaces the handle's secret (the old one is wiped). Failures: TransactionOutcome-
// Unknown on a poisoned handle; the seal's, the verification's and write_back_vault's before the
// rename: then the new secret is wiped and the handle keeps its old secret, file and digest (a
// write-back that finds the file changed still poisons it), and only the old secret opens the
// file. A failed directory flush after the rename is TransactionOutcomeUnknown "re-keyed vault
// file was moved into place but its directory flush failed ({}); either secret may open the
// vault": the file is sealed with the new secret, the handle holds it and writes with it, and
// only a machine crash could bring back the old file.
Status rotate_vault_secret(VaultHandle& handle, Secret new_secret);

// Closes the handle: releases the lock, wipes and releases the database and the secret, closes
// the lock file. Nothing is written to the vault; the lock file stays.
void drop_vault_handle(std::unique_ptr<VaultHandle> handle);

}  // namespace zq
