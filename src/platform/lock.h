// FileLock: an exclusive, non-blocking lock over a whole lock file (flock LOCK_EX | LOCK_NB),
// held through a descriptor this object keeps open.
//
// Each FileLock opens its own descriptor, so two locks on one file conflict inside one process
// exactly as between processes. Opening and locking are separate steps because callers report
// them differently: a failed open is an ordinary Io error, a refused lock becomes the caller's
// own message. The lock file is created empty when missing and is never written, truncated or
// deleted here. No fcntl/lockf locks.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/file.h"

namespace zq {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Unlocks (ignoring a failure) and closes the descriptor.
  ~FileLock();

  // Opens the lock file read-write, creating it when missing, never truncating it. A link or a
  // non-regular file at the path is refused as by File. A new lock file gets the permissions
  // `mode`.
  static Result<FileLock> open(const std::filesystem::path& path,
                               NewFileMode mode = NewFileMode::Shared);

  // Takes the lock without waiting. When another descriptor holds it the error is Io for
  // EWOULDBLOCK (is_lock_conflict); any other failure is Io with its errno.
  Status try_lock();
  // Releases the lock, ignoring a failure; the descriptor stays open.
  void unlock();
  bool locked() const { return locked_; }
  bool is_open() const { return file_.is_open(); }

  // Whether `path` still names the file this lock was opened on (a lock file removed or replaced
  // since is another file, and a lock on the old one excludes nobody who opens the path now).
  bool still_named_by(const std::filesystem::path& path) const;

 private:
  FileLock(File file, uint64_t device, uint64_t inode)
      : file_(std::move(file)), device_(device), inode_(inode) {}

  File file_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  bool locked_ = false;
};

// Whether `error` is the refusal of try_lock because another descriptor holds the lock.
bool is_lock_conflict(const DbError& error);

}  // namespace zq
