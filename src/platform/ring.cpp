/*
 * Keeps one io_uring per thread, set up on first use and tied to the process that made it.
 * run_on_ring feeds a batch through that ring with at most kRingEntries in flight. A failure
 * part-way discards the ring so that the next call starts fresh. interleave_runs orders runs of
 * operations round-robin.
 */
#include "platform/ring.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zq::platform_detail {

namespace {

class ThreadRing {
 public:
  ~ThreadRing() {
    // A forked child inherits this thread_local copy, but only the creating process tears the ring
    // down.
    if (ready_ && owner_ == ::getpid()) io_uring_queue_exit(&ring_);
  }
  io_uring* get() {
    const pid_t pid = ::getpid();
    if (ready_ && owner_ == pid) return &ring_;
    // A refusal is remembered per process, so a forked child tries once more on its own.
    if (refused_ && owner_ == pid) return nullptr;
    owner_ = pid;
    ready_ = io_uring_queue_init(kRingEntries, &ring_, 0) == 0;
    refused_ = !ready_;
    return ready_ ? &ring_ : nullptr;
  }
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

}  // namespace

io_uring* thread_ring() {
  return t_ring.get();
}

void discard_thread_ring() {
  t_ring.discard();
}

bool run_on_ring(size_t count, FunctionRef<void(io_uring_sqe*, size_t)> prepare,
                 FunctionRef<bool(size_t, int)> finish) {
  io_uring* ring = thread_ring();
  if (ring == nullptr) return false;
  bool go_on = true;
  size_t next = 0;
  size_t in_flight = 0;
  while (in_flight > 0 || (go_on && next < count)) {
    while (go_on && next < count && in_flight < kRingEntries) {
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      if (sqe == nullptr) break;
      prepare(sqe, next);
      // The operation index rides in the entry's user data, so each completion, in whatever order
      // it arrives, reaches finish with its index.
      io_uring_sqe_set_data64(sqe, next);
      ++next;
      ++in_flight;
    }
    // One system call submits what was added and waits for at least one completion.
    int entered = 0;
    do {
      entered = io_uring_submit_and_wait(ring, 1);
    } while (entered == -EINTR);
    if (entered < 0 || io_uring_sq_ready(ring) != 0) {
      // Not everything went in, or the wait failed: the ring may hold stale entries.
      discard_thread_ring();
      return false;
    }
    io_uring_cqe* cqe = nullptr;
    // Peeking drains only completions already posted; the next submit then refills the freed slots
    // and waits again.
    while (in_flight > 0 && io_uring_peek_cqe(ring, &cqe) == 0) {
      const size_t index = io_uring_cqe_get_data64(cqe);
      const int result = cqe->res;
      io_uring_cqe_seen(ring, cqe);
      --in_flight;
      if (!finish(index, result)) go_on = false;
    }
  }
  return true;
}

std::vector<size_t> interleave_runs(const std::vector<size_t>& runs) {
  struct Run {
    size_t next;
    size_t end;
  };
  std::vector<Run> active;
  active.reserve(runs.size());
  size_t total = 0;
  for (size_t length : runs) {
    if (length > 0) active.push_back(Run{total, total + length});
    total += length;
  }
  std::vector<size_t> order;
  order.reserve(total);
  while (!active.empty()) {
    // Runs {2,0,3} cover positions 0-1 and 2-4; the empty run is skipped, and the order comes out
    // as 0, 2, 1, 3, 4.
    for (Run& run : active) order.push_back(run.next++);
    std::erase_if(active, [](const Run& run) { return run.next == run.end; });
  }
  return order;
}

}  // namespace zq::platform_detail
