// Test helper for crash matrices: the points at which a child process is stopped, taken from an
// uninterrupted run of the same work that fault injection counted. A point is the nth use of one
// operation class, with the process ended just before or just after that use.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/fault_injection.h"

namespace zq::testing_platform {

// Every operation class the seam counts.
inline constexpr FaultOp kEveryFaultOp[] = {
    FaultOp::Read,   FaultOp::Write, FaultOp::Fsync,    FaultOp::Rename, FaultOp::Create,
    FaultOp::Remove, FaultOp::Copy,  FaultOp::Truncate, FaultOp::Lock,   FaultOp::Random};

struct CrashPoint {
  FaultOp op;
  uint64_t n;
  CrashTiming timing;

  // Arms `injection` to end the process at this point.
  void arm(ScopedFaultInjection& injection) const { injection.crash_nth(op, n, timing); }

  // Names the point in failure messages, e.g. "op 3 #2 before".
  std::string text() const {
    return "op " + std::to_string(static_cast<int>(op)) + " #" + std::to_string(n) +
           (timing == CrashTiming::Before ? " before" : " after");
  }
};

// Every point of the run `counted` saw, for the classes in `ops`: each use, before and after.
inline std::vector<CrashPoint> crash_points(std::span<const FaultOp> ops,
                                            const ScopedFaultInjection& counted) {
  std::vector<CrashPoint> points;
  for (FaultOp op : ops) {
    for (uint64_t n = 1; n <= counted.count(op); ++n) {
      points.push_back({op, n, CrashTiming::Before});
      points.push_back({op, n, CrashTiming::After});
    }
  }
  return points;
}

// Runs `work` once with injection counting and returns every point it passed through.
inline std::vector<CrashPoint> crash_points_of(std::span<const FaultOp> ops,
                                               const std::function<void()>& work) {
  ScopedFaultInjection injection;
  work();
  return crash_points(ops, injection);
}

}  // namespace zq::testing_platform
