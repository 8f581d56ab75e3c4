// The workspace lock: `.zq_transaction.lock` in the workspace directory, locked exclusively and
// without waiting through a descriptor this handle keeps open. It guards a workspace between
// handles and processes for BEGIN (held until the transaction ends), for recovery at open and at
// ROLLBACK's reload, and for commit-log pruning.
//
// Two handles in one process conflict exactly as two processes do. The lock file is created
// empty when missing and is never written, truncated or deleted; a link at its path is refused.
#pragma once

#include <filesystem>

#include "platform/lock.h"
#include "storage/error.h"

namespace zq {

inline constexpr char kWorkspaceLockName[] = ".zq_transaction.lock";

class WorkspaceLock {
 public:
  WorkspaceLock() = default;
  WorkspaceLock(WorkspaceLock&&) noexcept = default;
  WorkspaceLock& operator=(WorkspaceLock&&) noexcept = default;

  bool held() const { return lock_.locked(); }
  // Unlocks (a failure of the unlock is ignored) and closes the lock file. Releasing the object
  // does the same.
  void release() { lock_ = FileLock(); }

 private:
  friend Result<WorkspaceLock> lock_workspace(const std::filesystem::path& workspace);
  explicit WorkspaceLock(FileLock lock) : lock_(std::move(lock)) {}

  FileLock lock_;
};

// Opens (creating when missing) and locks `<workspace>/.zq_transaction.lock`. Io when the file
// cannot be opened; Transaction "workspace transaction is active in another handle or process:
// {system error text}" when the lock cannot be taken, the file then closed again.
Result<WorkspaceLock> lock_workspace(const std::filesystem::path& workspace);

}  // namespace zq
