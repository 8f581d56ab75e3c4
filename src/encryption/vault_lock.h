// The vault lock: the sibling file "<vault file name>.zqlock" (extension included), held locked
// (flock, exclusive, non-blocking) for the whole life of a vault handle. Each lock opens its own
// descriptor, so a second handle on the same vault conflicts inside one process exactly as
// between processes.
//
// The lock file is created empty, mode 0600, when missing; it is never written, truncated or
// deleted (it stays after close). Neither the vault path nor the lock path may be a link or a
// directory, and the lock file is opened without following links. The vault's directory is
// resolved to its canonical absolute form once, here, so later write-backs reach the same file
// whatever the process's current directory becomes.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/lock.h"
#include "base/error.h"

namespace zq {

inline constexpr std::string_view kVaultLockSuffix = ".zqlock";

struct LockedVaultPath {
  // The canonical directory joined with the file name.
  std::filesystem::path vault_path;
  FileLock lock;
};

// Failures, in order: Corruption "encrypted snapshot: vault requires a file name" (empty path,
// a root, a path ending in a separator or in ".."); Io when the directory cannot be resolved;
// Corruption "encrypted snapshot: vault must be a regular file" (a directory or link there);
// Io for another failure reading the vault path's metadata; Corruption "encrypted snapshot:
// invalid lock file" (a directory or link at the lock path); Io when the lock file cannot be
// opened; Transaction "vault is already open or cannot be locked".
Result<LockedVaultPath> lock_vault_file(std::string_view path_text);

}  // namespace zq
