#include "platform/clock.h"

#include <time.h>

#include "base/fault.h"

namespace zq {

uint64_t monotonic_nanos() {
  timespec ts{};
  // CLOCK_MONOTONIC is always present on Linux; a failure means a broken system.
  ZQ_INVARIANT(::clock_gettime(CLOCK_MONOTONIC, &ts) == 0, "monotonic clock unavailable");
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace zq
