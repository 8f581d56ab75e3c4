#include "platform/flush_batch.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "base/fault.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/os_call.h"
#include "platform/power_loss.h"
#include "platform/retired_file.h"

namespace zq {

namespace fs = std::filesystem;
using platform_detail::retry_on_eintr;
using platform_detail::take_retired_files;
using platform_detail::UniqueFd;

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

void close_plainly(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

// Marks the completion of a close in a round's user data, beside the descriptor; fsyncs carry
// their index in `fds`.
constexpr uint64_t kCloseTag = uint64_t{1} << 63;

// A ring close the kernel refused outright (EINVAL: an older kernel without the operation)
// left the descriptor open.
void finish_ring_close(uint64_t data, int error) {
  if (error == EINVAL || error == EOPNOTSUPP) ::close(static_cast<int>(data & ~kCloseTag));
}

// Flushes `fds` through the thread's ring; returns 0 or the first errno. Descriptors the ring
// cannot flush (no ring, or the kernel refuses the operation) get a plain fsync. The retired
// descriptors `closing` are closed in the first round when they fit (asynchronously, so that
// the kernel's work of freeing a replaced file runs beside the flushes), else plainly at the
// end; a close's result is ignored, as File::close ignores it, except a refused operation.
int fsync_together(const std::vector<int>& fds, std::vector<int> closing) {
  io_uring* ring_ptr = t_ring.get();
  if (ring_ptr == nullptr) {
    close_plainly(closing);
    for (int fd : fds) {
      if (int e = plain_fsync(fd)) return e;
    }
    return 0;
  }
  io_uring& ring = *ring_ptr;
  bool ring_unsettled = false;
  int first_error = 0;
  // Reaps one completion; false when the completions can no longer be read.
  auto reap = [&](size_t& fsync_index, bool& was_fsync, int& error) {
    io_uring_cqe* cqe = nullptr;
    int waited = 0;
    do {
      waited = io_uring_wait_cqe(&ring, &cqe);
    } while (waited == -EINTR);
    if (waited < 0) return false;
    const uint64_t data = io_uring_cqe_get_data64(cqe);
    const int res = cqe->res;
    io_uring_cqe_seen(&ring, cqe);
    was_fsync = (data & kCloseTag) == 0;
    fsync_index = static_cast<size_t>(data);
    error = res < 0 ? -res : 0;
    if (!was_fsync) finish_ring_close(data, error);
    return true;
  };
  for (size_t start = 0; start < fds.size() && first_error == 0; start += kRingEntries) {
    const size_t count = std::min<size_t>(kRingEntries, fds.size() - start);
    for (size_t i = 0; i < count; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_fsync(sqe, fds[start + i], 0);
      io_uring_sqe_set_data64(sqe, start + i);
    }
    // The closes follow the fsyncs in the queue, so a partial submission took the fsyncs first.
    std::vector<int> round_closes;
    if (start == 0 && count + closing.size() <= kRingEntries) {
      round_closes = std::exchange(closing, {});
    }
    for (int fd : round_closes) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close(sqe, fd);
      sqe->flags |= IOSQE_ASYNC;
      io_uring_sqe_set_data64(sqe, kCloseTag | static_cast<uint32_t>(fd));
    }
    const size_t total = count + round_closes.size();
    // One system call submits the round and waits for all of it.
    int submitted = 0;
    do {
      submitted = io_uring_submit_and_wait(&ring, static_cast<unsigned>(total));
    } while (submitted == -EINTR);
    if (submitted < 0 || static_cast<size_t>(submitted) != total) {
      // Nothing or only part went in: flush the rest the plain way after reaping what did.
      const size_t in_flight = submitted < 0 ? 0 : static_cast<size_t>(submitted);
      // A close that was not submitted is done here; one that was is the ring's.
      for (size_t i = 0; i < round_closes.size(); ++i) {
        if (count + i >= in_flight) ::close(round_closes[i]);
      }
      for (size_t done = 0; done < in_flight;) {
        size_t index = 0;
        bool was_fsync = false;
        int e = 0;
        if (!reap(index, was_fsync, e)) break;
        ++done;
        if (!was_fsync) continue;
        if (e == EINVAL || e == EOPNOTSUPP) e = plain_fsync(fds[index]);
        if (e != 0 && first_error == 0) first_error = e;
      }
      // A ring that failed to take a whole round may hold stale entries: stop using it, and
      // flush this round (again, where a completion was missed) and the rest the plain way.
      for (size_t i = start; i < fds.size() && first_error == 0; ++i) {
        first_error = plain_fsync(fds[i]);
      }
      ring_unsettled = true;
      break;
    }
    for (size_t done = 0; done < total;) {
      size_t index = 0;
      bool was_fsync = false;
      int e = 0;
      if (!reap(index, was_fsync, e)) {
        // The completions can no longer be read: make sure by flushing the round again.
        for (size_t i = 0; i < count; ++i) {
          if (int e2 = plain_fsync(fds[start + i]); e2 != 0 && first_error == 0) first_error = e2;
        }
        ring_unsettled = true;
        break;
      }
      ++done;
      if (!was_fsync) continue;
      if (e == EINVAL || e == EOPNOTSUPP || e == EINTR) e = plain_fsync(fds[index]);
      if (e != 0 && first_error == 0) first_error = e;
    }
    if (ring_unsettled) {
      for (size_t i = start + count; i < fds.size() && first_error == 0; ++i) {
        first_error = plain_fsync(fds[i]);
      }
      break;
    }
  }
  if (ring_unsettled) t_ring.discard();
  close_plainly(closing);
  return first_error;
}

std::atomic<FlushBatchOrder> g_order{FlushBatchOrder::AsAdded};

// One flush after another, each through the seam.
Status flush_targets_one_by_one(const std::vector<File*>& files,
                                const std::vector<fs::path>& dirs) {
  if (g_order.load(std::memory_order_relaxed) == FlushBatchOrder::Reversed) {
    for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) ZQ_TRY(flush_directory(*dir));
    for (auto file = files.rbegin(); file != files.rend(); ++file) ZQ_TRY((*file)->flush());
    return ok();
  }
  for (File* file : files) ZQ_TRY(file->flush());
  for (const fs::path& dir : dirs) ZQ_TRY(flush_directory(dir));
  return ok();
}

// The same, then the retired files closed.
Status flush_one_by_one(const std::vector<File*>& files, const std::vector<fs::path>& dirs) {
  Status flushed = flush_targets_one_by_one(files, dirs);
  close_plainly(take_retired_files());
  return flushed;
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
  if (files.size() + dirs.size() <= 1 ||
      fault_detail::g_enabled.load(std::memory_order_relaxed)) {
    return flush_one_by_one(files, dirs);
  }
  std::vector<UniqueFd> opened;
  opened.reserve(dirs.size());
  for (const fs::path& dir : dirs) {
    UniqueFd fd(
        retry_on_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid()) {
      const int e = errno;
      close_plainly(take_retired_files());
      return fail(DbError::io_os(e));
    }
    opened.push_back(std::move(fd));
  }
  std::vector<int> fds;
  fds.reserve(files.size() + opened.size());
  for (File* file : files) {
    ZQ_INVARIANT(file->is_open(), "flush of a closed file");
    fds.push_back(file->descriptor());
  }
  for (const UniqueFd& fd : opened) fds.push_back(fd.get());
  if (int e = fsync_together(fds, take_retired_files())) return fail(DbError::io_os(e));
  if (power_loss_recording()) {
    for (File* file : files) power_loss_detail::file_flushed(file->descriptor());
    for (const fs::path& dir : dirs) power_loss_detail::directory_flushed(dir);
  }
  return ok();
}

}  // namespace zq
