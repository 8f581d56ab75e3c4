#include "platform/flush_batch.h"

#include <fcntl.h>
#include <liburing.h>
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
using platform_detail::fail_errno;
using platform_detail::retry_on_eintr;
using platform_detail::UniqueFd;
using platform_detail::discard_thread_ring;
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

// Flushes `fds` through the thread's ring; returns 0 or the first errno, and starts no further
// round after a failed one. Descriptors the ring cannot flush (no ring, or the kernel refuses the
// operation) get a plain fsync; where the ring fails part-way, the flushes it did not report are
// done the plain way.
int fsync_together(const std::vector<int>& fds) {
  if (thread_ring() == nullptr) {
    for (int fd : fds) {
      if (int e = finish_flush(fd, plain_fsync(fd))) return e;
    }
    return 0;
  }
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

// One flush after another, each through the seam.
Status flush_one_by_one(const std::vector<File*>& files, const std::vector<fs::path>& dirs) {
  if (g_order.load(std::memory_order_relaxed) == FlushBatchOrder::Reversed) {
    for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) ZQ_TRY(flush_directory(*dir));
    for (auto file = files.rbegin(); file != files.rend(); ++file) ZQ_TRY((*file)->flush());
    return ok();
  }
  for (File* file : files) ZQ_TRY(file->flush());
  for (const fs::path& dir : dirs) ZQ_TRY(flush_directory(dir));
  return ok();
}

}  // namespace

void set_flush_batch_order(FlushBatchOrder order) {
  g_order.store(order, std::memory_order_relaxed);
}

void FlushBatch::add_file(File& file) {
  if (std::find(files_.begin(), files_.end(), &file) == files_.end()) files_.push_back(&file);
}

void FlushBatch::add_directory(const fs::path& directory) {
  const fs::path normal = directory.lexically_normal();
  for (const fs::path& known : directories_) {
    if (known.lexically_normal() == normal) return;
  }
  directories_.push_back(directory);
}

Status FlushBatch::flush() {
  std::vector<File*> files = std::exchange(files_, {});
  std::vector<fs::path> dirs = std::exchange(directories_, {});
  const bool one_by_one_under_seam =
      fault_injection_enabled() &&
      g_order.load(std::memory_order_relaxed) != FlushBatchOrder::Together;
  if (files.size() + dirs.size() <= 1 || one_by_one_under_seam) {
    return flush_one_by_one(files, dirs);
  }
  std::vector<UniqueFd> opened;
  opened.reserve(dirs.size());
  for (const fs::path& dir : dirs) {
    UniqueFd fd(
        retry_on_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid()) return fail_errno();
    opened.push_back(std::move(fd));
  }
  std::vector<int> fds;
  fds.reserve(files.size() + opened.size());
  for (File* file : files) {
    ZQ_INVARIANT(file->is_open(), "flush of a closed file");
    fds.push_back(file->descriptor());
  }
  for (const UniqueFd& fd : opened) fds.push_back(fd.get());
  if (int e = fsync_together(fds)) return fail(DbError::io_os(e));
  report_to_power_loss_model([&] {
    for (File* file : files) power_loss_detail::file_flushed(file->descriptor());
    for (const fs::path& dir : dirs) power_loss_detail::directory_flushed(dir);
  });
  return ok();
}

}  // namespace zq
