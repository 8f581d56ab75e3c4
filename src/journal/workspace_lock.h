// The workspace lock: `.zq_transaction.lock` in the workspace directory, taken exclusively and
// without waiting by recovery at open, by BEGIN for the life of a transaction and by commit-log
// pruning. The lock file is created empty when missing and never written or deleted; a link at
// its path is refused.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/lock.h"

namespace zq {

inline constexpr char kWorkspaceLockFileName[] = ".zq_transaction.lock";

// The held lock, or Io when the lock file cannot be opened, or Transaction "workspace transaction
// is active in another handle or process: {}" with the system's error text when another handle
// holds it.
Result<FileLock> lock_workspace(const std::filesystem::path& workspace);

// lock_workspace through `kept`, the unlocked lock file this handle kept from its last
// transaction (possibly never opened), while the lock file's path still names that file;
// otherwise the lock file is opened again. Same results.
Result<FileLock> lock_workspace(const std::filesystem::path& workspace, FileLock kept);

// Unlocks (a failure is ignored), then closes the lock file.
void release_workspace_lock(FileLock lock);

}  // namespace zq
