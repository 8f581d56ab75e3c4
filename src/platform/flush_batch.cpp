#include "platform/flush_batch.h"

#include <linux/magic.h>
#include <liburing.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "base/fault.h"
#include "platform/fs.h"
#include "platform/os_call.h"
#include "platform/ring.h"
#include "platform/seam.h"

namespace zq {

namespace fs = std::filesystem;
using platform_detail::retry_on_eintr;
using platform_detail::run_on_ring;
using platform_detail::thread_ring;

namespace {

int plain_fsync(int fd) {
  return retry_on_eintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

// The one rule for how the flush of `fd` ends, given the error it came back with (0: none), for
// every target of a batch, through the ring or not: where the kernel refuses the flush through
// the ring (EINVAL, EOPNOTSUPP) or the flush was interrupted (EINTR), the file is flushed again
// with a plain fsync, whose outcome counts. Each call is one counted Fsync of the fault-injection
// seam, whose injected error stands in for the one the flush came back with.
int finish_flush(int fd, int error) {
  FaultPoint fault(FaultOp::Fsync);
  if (int e = fault.injected_error()) error = e;
  if (error == EINVAL || error == EOPNOTSUPP || error == EINTR) error = plain_fsync(fd);
  return error;
}

// Whether a flush of `fd` may wait for a device. A file system held only in memory (tmpfs,
// ramfs) returns from a flush at once, so there handing the flushes to the ring's kernel workers
// and waiting for them to be scheduled costs far more than flushing from this thread (measured:
// about half of a small commit's time on tmpfs). On a disk the ring lets the flushes of a round
// wait for the device together, which plain calls one after another do not (three times as
// slow there). When the file system cannot be told, the answer is yes.
bool flush_may_wait_for_device(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return true;
  return info.f_type != TMPFS_MAGIC && info.f_type != RAMFS_MAGIC;
}

// Flushes `fds` one after another from this thread; returns 0 or the first errno.
int fsync_each(const std::vector<int>& fds) {
  for (int fd : fds) {
    if (int e = finish_flush(fd, plain_fsync(fd))) return e;
  }
  return 0;
}

// Flushes `fds` through the thread's ring; returns 0 or the first errno, and starts no further
// round after a failed one. Descriptors the ring cannot flush (no ring, or the kernel refuses the
// operation) get a plain fsync; where the ring fails part-way, the flushes it did not report are
// done the plain way.
int fsync_together(const std::vector<int>& fds) {
  if (thread_ring() == nullptr) return fsync_each(fds);
  int first_error = 0;
  std::vector<bool> finished(fds.size(), false);
  const bool ran = run_on_ring(
      fds.size(), [&](io_uring_sqe* sqe, size_t i) { io_uring_prep_fsync(sqe, fds[i], 0); },
      [&](size_t i, int result) {
        finished[i] = true;
        const int e = finish_flush(fds[i], result < 0 ? -result : 0);
        if (e != 0 && first_error == 0) first_error = e;
        return first_error == 0;
      });
  for (size_t i = 0; !ran && i < fds.size() && first_error == 0; ++i) {
    if (!finished[i]) first_error = plain_fsync(fds[i]);
  }
  return first_error;
}

std::atomic<FlushBatchOrder> g_order{FlushBatchOrder::AsAdded};

}  // namespace

// One flush after another, each through the seam.
Status FlushBatch::flush_one_by_one(const std::vector<File*>& files,
                                    const std::vector<DirectoryTarget>& dirs) {
  auto flush_dir = [](const DirectoryTarget& dir) {
    return dir.open != nullptr ? dir.open->flush(dir.path) : flush_directory(dir.path);
  };
  if (g_order.load(std::memory_order_relaxed) == FlushBatchOrder::Reversed) {
    for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) ZQ_TRY(flush_dir(*dir));
    for (auto file = files.rbegin(); file != files.rend(); ++file) ZQ_TRY((*file)->flush());
    return ok();
  }
  for (File* file : files) ZQ_TRY(file->flush());
  for (const DirectoryTarget& dir : dirs) ZQ_TRY(flush_dir(dir));
  return ok();
}

void set_flush_batch_order(FlushBatchOrder order) {
  g_order.store(order, std::memory_order_relaxed);
}

void FlushBatch::add_file(File& file) {
  if (std::find(files_.begin(), files_.end(), &file) == files_.end()) files_.push_back(&file);
}

void FlushBatch::add_directory(const fs::path& directory) {
  add_directory_target(DirectoryTarget{directory, nullptr});
}

void FlushBatch::add_directory(const Directory& open, const fs::path& directory) {
  ZQ_INVARIANT(open.is_open(), "a closed directory added to a flush batch");
  add_directory_target(DirectoryTarget{directory, &open});
}

void FlushBatch::add_directory_target(DirectoryTarget target) {
  if (!directory_names_.insert(target.path.lexically_normal().native()).second) return;
  directories_.push_back(std::move(target));
}

Status FlushBatch::flush() {
  std::vector<File*> files = std::exchange(files_, {});
  std::vector<DirectoryTarget> dirs = std::exchange(directories_, {});
  directory_names_.clear();
  const bool one_by_one_under_seam =
      fault_injection_enabled() &&
      g_order.load(std::memory_order_relaxed) != FlushBatchOrder::Together;
  if (files.size() + dirs.size() <= 1 || one_by_one_under_seam) {
    return flush_one_by_one(files, dirs);
  }
  // Tests asking for the ring get it wherever their files lie.
  const bool ring_required =
      g_order.load(std::memory_order_relaxed) == FlushBatchOrder::Together;
  std::vector<Directory> opened;
  opened.reserve(dirs.size());
  std::vector<int> fds;
  fds.reserve(files.size() + dirs.size());
  for (File* file : files) {
    ZQ_INVARIANT(file->is_open(), "flush of a closed file");
    fds.push_back(file->descriptor());
  }
  for (const DirectoryTarget& dir : dirs) {
    if (dir.open == nullptr) {
      ZQ_ASSIGN_OR_RETURN(Directory directory, Directory::open(dir.path));
      opened.push_back(std::move(directory));
    }
    fds.push_back(dir.open != nullptr ? dir.open->descriptor() : opened.back().descriptor());
  }
  bool may_wait = true;
  if (route_ != nullptr && route_->has_value()) {
    may_wait = **route_;
  } else {
    may_wait = flush_may_wait_for_device(fds.front());
    if (route_ != nullptr) *route_ = may_wait;
  }
  const bool through_ring = ring_required || may_wait;
  if (int e = through_ring ? fsync_together(fds) : fsync_each(fds)) return fail(DbError::io_os(e));
  report_to_power_loss_model([&] {
    for (File* file : files) power_loss_detail::file_flushed(file->descriptor());
    for (const DirectoryTarget& dir : dirs) power_loss_detail::directory_flushed(dir.path);
  });
  return ok();
}

}  // namespace zq
