// Exclusive-use guards. A mutable part of a handle (the page cache, the kept manifest handle,
// the page store's open chunk file...) may be used by one caller at a time. The guard never
// waits: an overlapping second use is an internal fault, because a handle must not be shared
// between threads or re-entered.
#pragma once

#include <atomic>

#include "base/fault.h"

namespace zq {

class ExclusiveFlag {
 public:
  ExclusiveFlag() = default;
  ExclusiveFlag(const ExclusiveFlag&) = delete;
  ExclusiveFlag& operator=(const ExclusiveFlag&) = delete;

  bool in_use() const { return busy_.load(std::memory_order_acquire); }

 private:
  friend class ExclusiveUse;
  std::atomic<bool> busy_{false};
};

// Scoped use of a guarded part. Raises an internal fault if the part is already in use.
class ExclusiveUse {
 public:
  ExclusiveUse(ExclusiveFlag& flag, const char* what) : flag_(flag) {
    bool expected = false;
    if (!flag_.busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      raise_internal_fault(__FILE__, __LINE__, std::string("overlapping use of ") + what);
    }
  }
  ~ExclusiveUse() { flag_.busy_.store(false, std::memory_order_release); }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  ExclusiveFlag& flag_;
};

}  // namespace zq
