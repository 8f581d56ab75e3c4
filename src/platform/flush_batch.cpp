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
#include "platform/seam.h"

namespace zq {

namespace fs = std::filesystem;
using platform_detail::retry_on_eintr;

namespace {

// Ring submissions are waited for in one go; larger batches are split into rounds of this many.
constexpr unsigned kRingEntries = 16;

int plain_fsync(int fd) {
  return retry_on_eintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

// The calling thread's ring, set up on first use and kept: setting one up and tearing it down
// for every batch costs about as much as the flushes it saves. A ring is never used by a process
// other than the one that made it (a forked child makes its own; the inherited mapping is shared
// with the parent and is left alone).
class ThreadRing {
 public:
  ~ThreadRing() {
    if (ready_ && owner_ == ::getpid()) io_uring_queue_exit(&ring_);
  }
  // The ring, or null where the kernel refuses one.
  io_uring* get() {
    const pid_t pid = ::getpid();
    if (ready_ && owner_ == pid) return &ring_;
    if (refused_ && owner_ == pid) return nullptr;
    owner_ = pid;
    ready_ = io_uring_queue_init(kRingEntries, &ring_, 0) == 0;
    refused_ = !ready_;
    return ready_ ? &ring_ : nullptr;
  }
  // Drops a ring left in an unknown state; the next get() makes a new one.
  void discard() {
    if (ready_ && owner_ == ::getpid()) io_uring_queue_exit(&ring_);
    ready_ = false;
  }

 private:
  io_uring ring_{};
  pid_t owner_ = 0;
  bool ready_ = false;
  bool refused_ = false;
};

thread_local ThreadRing t_ring;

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

// Reaps `in_flight` completions from the ring, each finished by finish_flush, keeping the first
// error. False when the completions can no longer be read.
bool reap_completions(io_uring& ring, const std::vector<int>& fds, size_t in_flight,
                      int& first_error) {
  for (size_t done = 0; done < in_flight;) {
    io_uring_cqe* cqe = nullptr;
    const int waited = io_uring_wait_cqe(&ring, &cqe);
    if (waited == -EINTR) continue;
    if (waited < 0) return false;
    const size_t index = io_uring_cqe_get_data64(cqe);
    const int res = cqe->res;
    io_uring_cqe_seen(&ring, cqe);
    ++done;
    const int e = finish_flush(fds[index], res < 0 ? -res : 0);
    if (e != 0 && first_error == 0) first_error = e;
  }
  return true;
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

// Flushes `fds` through the thread's ring; returns 0 or the first errno. Descriptors the ring
// cannot flush (no ring, or the kernel refuses the operation) get a plain fsync.
int fsync_together(const std::vector<int>& fds) {
  io_uring* ring_ptr = t_ring.get();
  if (ring_ptr == nullptr) return fsync_each(fds);
  io_uring& ring = *ring_ptr;
  int first_error = 0;
  for (size_t start = 0; start < fds.size() && first_error == 0; start += kRingEntries) {
    const size_t count = std::min<size_t>(kRingEntries, fds.size() - start);
    for (size_t i = 0; i < count; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_fsync(sqe, fds[start + i], 0);
      io_uring_sqe_set_data64(sqe, start + i);
    }
    // One system call submits the round and waits for all of it.
    int submitted = 0;
    do {
      submitted = io_uring_submit_and_wait(&ring, static_cast<unsigned>(count));
    } while (submitted == -EINTR);
    const size_t in_flight = submitted < 0 ? 0 : static_cast<size_t>(submitted);
    const bool reaped = reap_completions(ring, fds, in_flight, first_error);
    if (!reaped || in_flight != count) {
      // Only part of the round went in, or its completions can no longer be read: the ring may
      // hold stale entries. Stop using it, and flush this round (again, where a completion was
      // missed) and the rest the plain way.
      for (size_t i = start; i < fds.size() && first_error == 0; ++i) {
        first_error = plain_fsync(fds[i]);
      }
      t_ring.discard();
      break;
    }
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
  const fs::path normal = target.path.lexically_normal();
  for (const DirectoryTarget& known : directories_) {
    if (known.path.lexically_normal() == normal) return;
  }
  directories_.push_back(std::move(target));
}

Status FlushBatch::flush() {
  std::vector<File*> files = std::exchange(files_, {});
  std::vector<DirectoryTarget> dirs = std::exchange(directories_, {});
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
  const bool through_ring = ring_required || flush_may_wait_for_device(fds.front());
  if (int e = through_ring ? fsync_together(fds) : fsync_each(fds)) return fail(DbError::io_os(e));
  report_to_power_loss_model([&] {
    for (File* file : files) power_loss_detail::file_flushed(file->descriptor());
    for (const DirectoryTarget& dir : dirs) power_loss_detail::directory_flushed(dir.path);
  });
  return ok();
}

}  // namespace zq
