/*
 * Implements FileLock. open records the device and inode of the file it opened. try_lock takes an
 * exclusive flock without waiting, and unlock releases it. The destructor and move-assignment both
 * unlock before the descriptor is dropped or replaced. still_named_by compares the recorded
 * identity with a fresh lstat of the path.
 */
#include "platform/lock.h"

#include <sys/file.h>

#include <cerrno>

#include "base/fault.h"
#include "platform/fs.h"
#include "platform/os_call.h"
#include "platform/seam.h"

namespace zq {

using platform_detail::retry_on_eintr;

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Releases this object's own lock first. locked_ is moved with exchange so the source, which
    // no longer owns the descriptor, never unlocks it.
    unlock();
    file_ = std::move(other.file_);
    device_ = other.device_;
    inode_ = other.inode_;
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

FileLock::~FileLock() {
  unlock();
}

Result<FileLock> FileLock::open(const std::filesystem::path& path, NewFileMode mode) {
  PathStamp opened;
  ZQ_ASSIGN_OR_RETURN(File file, File::open_or_create_with_mode(path, mode, &opened));
  return FileLock(std::move(file), opened.device, opened.inode);
}

bool FileLock::still_named_by(const std::filesystem::path& path) const {
  if (!file_.is_open()) return false;
  Result<PathStamp> now = read_path_stamp(path);
  // A failed stamp, a missing path, or an entry that is not a regular file counts as no longer
  // named.
  return now && now->kind == PathKind::File && now->device == device_ && now->inode == inode_;
}

Status FileLock::try_lock() {
  ZQ_INVARIANT(file_.is_open(), "lock through a closed lock file");
  ZQ_INVARIANT(!locked_, "lock taken twice through one descriptor");
  FaultPoint fault(FaultOp::Lock);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (retry_on_eintr([&] { return ::flock(file_.descriptor(), LOCK_EX | LOCK_NB); }) != 0) {
    return platform_detail::fail_errno();
  }
  locked_ = true;
  return ok();
}

void FileLock::unlock() {
  if (locked_ && file_.is_open()) ::flock(file_.descriptor(), LOCK_UN);
  locked_ = false;
}

bool is_lock_conflict(const DbError& error) {
  return error.is(ErrorKind::Io) && error.os_code() == EWOULDBLOCK;
}

}  // namespace zq
