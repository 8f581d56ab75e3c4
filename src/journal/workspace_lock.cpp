#include "journal/workspace_lock.h"

namespace zq {

Result<FileLock> lock_workspace(const std::filesystem::path& workspace) {
  ZQ_ASSIGN_OR_RETURN(FileLock lock, FileLock::open(workspace / kWorkspaceLockFileName));
  Status locked = lock.try_lock();
  if (!locked) {
    return fail(DbError::transaction(
        "workspace transaction is active in another handle or process: " + locked.error().text()));
  }
  return lock;
}

void release_workspace_lock(FileLock lock) {
  lock.unlock();
}

}  // namespace zq
