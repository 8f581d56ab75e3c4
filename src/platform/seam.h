// Internal to src/platform/: the platform side of the fault-injection seam and of the power-loss
// model. Nothing outside the platform layer includes this file; tests drive both through
// platform/fault_injection.h and platform/power_loss.h.
//
// The platform sources are compiled twice. The shipping core (zq_core, inside libzanquill.so)
// compiles them without ZQ_TEST_SEAM: a FaultPoint is empty, a report to the power-loss model is
// discarded at compile time, and neither fault_injection.cpp nor power_loss.cpp is built in, so
// the library holds no seam, no model and no read of their environment variables. zq_testing,
// the core that tests, fuzz targets and benches link, compiles them with ZQ_TEST_SEAM and the two
// sources: disabled, a point or a report costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/fault_injection.h"

namespace zq {

#ifdef ZQ_TEST_SEAM
inline constexpr bool kTestSeam = true;
#else
inline constexpr bool kTestSeam = false;
#endif

namespace fault_detail {
extern std::atomic<bool> g_enabled;
// Counts the call; returns the errno to fail with (0: none); may _exit for a crash-before arm;
// sets *crash_after when the process must end after the operation.
int enter(FaultOp op, bool* crash_after) noexcept;
[[noreturn]] void crash() noexcept;
}  // namespace fault_detail

// Whether a test has enabled fault injection (never, in the shipping core).
inline bool fault_injection_enabled() {
  if constexpr (kTestSeam) {
    return fault_detail::g_enabled.load(std::memory_order_relaxed);
  } else {
    return false;
  }
}

// One instrumented call. Construct it before the operation; if injected_error() is non-zero,
// fail with that errno instead of running the operation.
class FaultPoint {
 public:
  explicit FaultPoint(FaultOp op) noexcept {
    if constexpr (kTestSeam) {
      if (fault_injection_enabled()) error_ = fault_detail::enter(op, &crash_after_);
    }
  }
  ~FaultPoint() {
    if constexpr (kTestSeam) {
      if (crash_after_) fault_detail::crash();
    }
  }
  FaultPoint(const FaultPoint&) = delete;
  FaultPoint& operator=(const FaultPoint&) = delete;

  int injected_error() const { return error_; }

 private:
  int error_ = 0;
  bool crash_after_ = false;
};

namespace power_loss_detail {
extern std::atomic<bool> g_recording;

// Reports of successful operations; each is ignored outside the recorded root.
void file_created(int fd, const std::filesystem::path& path, bool truncated);
// A file without a name in `dir` (O_TMPFILE); path_linked names it later.
void unnamed_file_created(int fd, const std::filesystem::path& dir);
void file_written(int fd, uint64_t offset, std::span<const uint8_t> bytes);
void file_truncated(int fd, uint64_t length);
void file_flushed(int fd);
// Every directory from the root down to `path` that the model does not know yet is new.
void directories_made(const std::filesystem::path& path);
// A file, a link or a whole tree is gone from its directory.
void path_removed(const std::filesystem::path& path);
void path_renamed(const std::filesystem::path& from, const std::filesystem::path& to);
// The files two names of one directory stand for traded places, in one step.
void path_exchanged(const std::filesystem::path& a, const std::filesystem::path& b);
// `to` is a new name of the file `from` names (a hard link).
void path_linked(const std::filesystem::path& from, const std::filesystem::path& to);
void directory_flushed(const std::filesystem::path& path);

// Called by the seam before every operation it counts; may materialize and end the process.
void before_operation(FaultOp op) noexcept;
}  // namespace power_loss_detail

// Whether the power-loss model records (never, in the shipping core).
inline bool power_loss_recording() {
  if constexpr (kTestSeam) {
    return power_loss_detail::g_recording.load(std::memory_order_relaxed);
  } else {
    return false;
  }
}

// Runs `report` (calls of the reports above) while the model records. In the shipping core the
// report is discarded at compile time, so it neither runs nor refers to the model.
template <typename Report>
void report_to_power_loss_model(Report&& report) {
  if constexpr (kTestSeam) {
    if (power_loss_recording()) report();
  }
}

}  // namespace zq
