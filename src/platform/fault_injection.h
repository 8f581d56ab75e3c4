// Fault injection: the seam through which tests reach the failure and crash paths of every
// procedure built on the platform layer.
//
// Each instrumented platform operation (one call of File::write_at, flush_directory,
// rename_replacing, ...) passes one FaultPoint of its operation class before it touches the
// system. While injection is enabled, the point counts the call and may, when a test armed it,
// fail the call with a chosen errno (the caller sees DbError::io_os(errno)) or end the process
// at once with _exit(kCrashExitCode), before or after the operation ran. A test first counts the
// calls of a procedure, then arms each one in turn; crash points are meant for a forked child.
//
// Owns: the process-global counters and arms. Disabled, a point costs one relaxed atomic load.
// Never armed outside tests: nothing in the engine enables it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zq {

// Operation classes, each with its own counter.
enum class FaultOp : uint8_t {
  Read,      // File reads
  Write,     // File writes
  Fsync,     // File::flush and flush_directory
  Rename,    // renames, replacing or not
  Create,    // file creation (also open-or-create and temp files), mkdir
  Remove,    // remove_file, remove_tree
  Truncate,  // File::set_length
  Copy,      // copy_file
  Lock,      // FileLock::try_lock
  Random,    // fill_random
};
inline constexpr size_t kFaultOpCount = 10;

// Whether a crash point ends the process before or after the operation itself ran.
enum class CrashTiming : uint8_t { Before, After };

// Exit status of a process ended by a crash point.
inline constexpr int kCrashExitCode = 86;

// ---- Test side -------------------------------------------------------------------------------

// Enables injection for its lifetime: counters start at zero and nothing is armed. The
// destructor disarms everything and disables injection. One at a time per process.
class ScopedFaultInjection {
 public:
  ScopedFaultInjection();
  ~ScopedFaultInjection();
  ScopedFaultInjection(const ScopedFaultInjection&) = delete;
  ScopedFaultInjection& operator=(const ScopedFaultInjection&) = delete;

  // The nth call of `op` from now (n >= 1) fails with `os_error` without running. One-shot;
  // replaces any earlier arm of `op`.
  void fail_nth(FaultOp op, uint64_t n, int os_error);
  // The nth call of `op` from now ends the process with kCrashExitCode.
  void crash_nth(FaultOp op, uint64_t n, CrashTiming timing);
  // Removes the arm of `op`, if any.
  void disarm(FaultOp op);
  // Calls of `op` since injection was enabled or the counters were last reset.
  uint64_t count(FaultOp op) const;
  void reset_counts();
};

// ---- Platform side -------------------------------------------------------------------------

namespace fault_detail {
extern std::atomic<bool> g_enabled;
// Counts the call; returns the errno to fail with (0: none); may _exit for a crash-before arm;
// sets *crash_after when the process must end after the operation.
int enter(FaultOp op, bool* crash_after) noexcept;
[[noreturn]] void crash() noexcept;
}  // namespace fault_detail

// One instrumented call. Construct it before the operation; if injected_error() is non-zero,
// fail with that errno instead of running the operation.
class FaultPoint {
 public:
  explicit FaultPoint(FaultOp op) noexcept {
    if (fault_detail::g_enabled.load(std::memory_order_relaxed)) {
      error_ = fault_detail::enter(op, &crash_after_);
    }
  }
  ~FaultPoint() {
    if (crash_after_) fault_detail::crash();
  }
  FaultPoint(const FaultPoint&) = delete;
  FaultPoint& operator=(const FaultPoint&) = delete;

  int injected_error() const { return error_; }

 private:
  int error_ = 0;
  bool crash_after_ = false;
};

}  // namespace zq
