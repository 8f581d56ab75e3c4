/*
 * Takes the exclusive lock of a vault file before a handle uses it. The given path is split into a
 * file name and a parent directory, and the directory is made canonical. Directories and links are
 * refused at both the vault path and the sibling lock path. The lock file is then opened
 * owner-only and tried without blocking. The canonical path and the held lock are returned
 * together, so the lock lasts as long as the returned value.
 */
#include "encryption/vault_lock.h"

#include <string>

#include "encryption/envelope.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

Result<LockedVaultPath> lock_vault_file(std::string_view path_text) {
  const fs::path given(path_text);
  const fs::path name = given.filename();
  // An empty name covers an empty path, a root and a path ending in a separator; ".." would name
  // the parent directory rather than a file.
  if (name.empty() || name == "..") return fail(vault_error("vault requires a file name"));

  ZQ_ASSIGN_OR_RETURN(fs::path directory, canonical_path(parent_directory(given)));
  const fs::path vault_path = directory / name;
  // Only a directory or link is refused here, so the vault file may exist as a regular file or be
  // reported otherwise by read_path_info.
  ZQ_ASSIGN_OR_RETURN(PathInfo vault_info, read_path_info(vault_path));
  if (vault_info.kind == PathKind::Directory || vault_info.kind == PathKind::Symlink) {
    return fail(vault_error("vault must be a regular file"));
  }

  const fs::path lock_path = directory / (name.string() + std::string(kVaultLockSuffix));
  // A failure to read the lock path's metadata is not an error at this step; only an existing
  // directory or link there is refused.
  if (Result<PathInfo> lock_info = read_path_info(lock_path);
      lock_info &&
      (lock_info->kind == PathKind::Directory || lock_info->kind == PathKind::Symlink)) {
    return fail(vault_error("invalid lock file"));
  }

  ZQ_ASSIGN_OR_RETURN(FileLock lock, FileLock::open(lock_path, NewFileMode::OwnerOnly));
  // A non-blocking attempt, so a second opener fails at once rather than waiting for the holder to
  // close.
  if (!lock.try_lock()) {
    return fail(DbError::transaction("vault is already open or cannot be locked"));
  }  // on failure the lock file is closed as `lock` goes
  return LockedVaultPath{vault_path, std::move(lock)};
}

}  // namespace zq
