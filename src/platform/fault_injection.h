// Fault injection: the seam through which tests reach the failure and crash paths of every
// procedure built on the platform layer.
//
// Each instrumented platform operation (one call of File::write_at, flush_directory,
// rename_replacing, ...) passes one FaultPoint of its operation class before it touches the
// system. While injection is enabled, the point counts the call and may, when a test armed it,
// fail the call with a chosen errno (the caller sees DbError::io_os(errno)), end the process
// at once with _exit(kCrashExitCode), before or after the operation ran, or stop the process
// (SIGSTOP) before it runs, until another process continues it. A test first counts the calls of
// a procedure, then arms each one in turn; crash and stop points are meant for a forked child.
//
// Owns: the process-global counters and arms. Disabled, a point costs one relaxed atomic load.
// Built only into zq_testing, the core that tests, fuzz targets and benches link (platform
// sources compiled with ZQ_TEST_SEAM); the shipping library has no seam, its points compile to
// nothing (platform/seam.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Operation classes, each with its own counter.
enum class FaultOp : uint8_t {
  Read,      // File reads
  Write,     // File writes
  Fsync,     // File::flush and flush_directory
  Rename,    // renames, replacing or not, and the link that names an unnamed file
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
  // The nth call of `op` from now stops the process (SIGSTOP) before the operation runs; once
  // continued (SIGCONT) the call goes on as if unarmed. Another process sees the stop through
  // waitpid with WUNTRACED and acts while the procedure stands between two operations.
  void stop_nth(FaultOp op, uint64_t n);
  // Removes the arm of `op`, if any.
  void disarm(FaultOp op);
  // Calls of `op` since injection was enabled or the counters were last reset.
  uint64_t count(FaultOp op) const;
  void reset_counts();
};

}  // namespace zq
