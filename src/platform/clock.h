// The monotonic clock (CLOCK_MONOTONIC): query deadlines measure elapsed time with it. It never
// goes backwards and is unrelated to the wall clock.
#pragma once

#include <cstdint>

namespace zq {

// Nanoseconds since an arbitrary fixed point (the system's boot, on Linux).
uint64_t monotonic_nanos();

}  // namespace zq
