#include "journal/workspace_lock.h"

namespace zq {

namespace {

Status take(FileLock& lock) {
  Status locked = lock.try_lock();
  if (!locked) {
    return fail(DbError::transaction(
        "workspace transaction is active in another handle or process: " + locked.error().text()));
  }
  return ok();
}

}  // namespace

Result<FileLock> lock_workspace(const std::filesystem::path& workspace) {
  ZQ_ASSIGN_OR_RETURN(FileLock lock, FileLock::open(workspace / kWorkspaceLockFileName));
  ZQ_TRY(take(lock));
  return lock;
}

Result<FileLock> lock_workspace(const std::filesystem::path& workspace, FileLock kept) {
  if (kept.is_open()) {
    // Locked first, then checked: once the path names the locked file, whoever opens the path
    // from then on meets this lock.
    ZQ_TRY(take(kept));
    if (kept.still_named_by(workspace / kWorkspaceLockFileName)) return kept;
    kept.unlock();
  }
  return lock_workspace(workspace);
}

void release_workspace_lock(FileLock lock) {
  lock.unlock();
}

}  // namespace zq
