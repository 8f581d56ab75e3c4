#include "platform/ring.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zq::platform_detail {

namespace {

class ThreadRing {
 public:
  ~ThreadRing() {
    if (ready_ && owner_ == ::getpid()) io_uring_queue_exit(&ring_);
  }
  io_uring* get() {
    const pid_t pid = ::getpid();
    if (ready_ && owner_ == pid) return &ring_;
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
  for (size_t start = 0; start < count && go_on; start += kRingEntries) {
    const size_t round = std::min<size_t>(kRingEntries, count - start);
    for (size_t i = 0; i < round; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      prepare(sqe, start + i);
      io_uring_sqe_set_data64(sqe, start + i);
    }
    // One system call submits the round and waits for all of it.
    int submitted = 0;
    do {
      submitted = io_uring_submit_and_wait(ring, static_cast<unsigned>(round));
    } while (submitted == -EINTR);
    size_t done = 0;
    const size_t in_flight = submitted < 0 ? 0 : static_cast<size_t>(submitted);
    while (done < in_flight) {
      io_uring_cqe* cqe = nullptr;
      const int waited = io_uring_wait_cqe(ring, &cqe);
      if (waited == -EINTR) continue;
      if (waited < 0) break;
      const size_t index = io_uring_cqe_get_data64(cqe);
      const int result = cqe->res;
      io_uring_cqe_seen(ring, cqe);
      ++done;
      if (!finish(index, result)) go_on = false;
    }
    if (done != round) {
      // Only part of the round went in, or its completions can no longer be read: the ring may
      // hold stale entries.
      discard_thread_ring();
      return false;
    }
  }
  return true;
}

}  // namespace zq::platform_detail
