/*
 * Counts each instrumented platform operation per FaultOp and fires at most one pending arm per
 * class on the call it targets. ScopedFaultInjection sets arms and reads counts, while
 * fault_detail::enter, reached from each fault point, counts the call and picks its outcome. Both
 * sides share one process-wide InjectorState guarded by its mutex; only the enabled flag is read
 * outside it.
 */
#include "platform/fault_injection.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "base/fault.h"
#include "platform/power_loss.h"
#include "platform/seam.h"

namespace zq {

// Compilation fails unless this file is built with the test seam on.
static_assert(kTestSeam, "the seam and the power-loss model belong to zq_testing only");

namespace fault_detail {
// Written while the state mutex is held and read by enter under that mutex.
std::atomic<bool> g_enabled{false};
}  // namespace fault_detail

namespace {

enum class ArmAction : uint8_t { None, Fail, CrashBefore, CrashAfter, Stop };

struct Arm {
  ArmAction action = ArmAction::None;
  uint64_t target = 0;  // the counter value at which the arm fires
  // Used only by Fail; every other action leaves it 0.
  int os_error = 0;
};

struct InjectorState {
  std::mutex mutex;
  std::array<uint64_t, kFaultOpCount> counts{};
  std::array<Arm, kFaultOpCount> arms{};
  // Lets the constructor refuse a second ScopedFaultInjection while one is alive.
  bool scope_active = false;
};

InjectorState& state() {
  // Built on first use.
  static InjectorState s;
  return s;
}

size_t index_of(FaultOp op) {
  return static_cast<size_t>(op);
}

void arm(FaultOp op, uint64_t n, ArmAction action, int os_error) {
  ZQ_INVARIANT(n >= 1, "fault injection counts calls from 1");
  InjectorState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  // The target is absolute, so n counts from now: with 4 calls already counted and n = 2, the arm
  // fires on call 6.
  s.arms[index_of(op)] = Arm{action, s.counts[index_of(op)] + n, os_error};
}

}  // namespace

namespace fault_detail {

int enter(FaultOp op, bool* crash_after) noexcept {
  // The power-loss model hears of the operation before the enabled check, so it records even while
  // injection is off.
  if (power_loss_recording()) power_loss_detail::before_operation(op);
  InjectorState& s = state();
  std::unique_lock<std::mutex> guard(s.mutex);
  // While disabled, calls are not counted at all.
  if (!g_enabled.load(std::memory_order_relaxed)) return 0;
  size_t i = index_of(op);
  uint64_t call = ++s.counts[i];
  Arm& a = s.arms[i];
  if (a.action == ArmAction::None || a.target != call) return 0;
  ArmAction action = a.action;
  int os_error = a.os_error;
  // Cleared before acting, so each arm fires once.
  a = Arm{};
  switch (action) {
    case ArmAction::Stop:
      // Stopped without the injector's mutex, so that nothing else in the process waits on it.
      guard.unlock();
      ::raise(SIGSTOP);
      // Once continued, the operation runs as if nothing had been armed.
      return 0;
    case ArmAction::Fail:
      return os_error;
    case ArmAction::CrashBefore:
      // Never returns: the process ends before the operation runs.
      crash();
    case ArmAction::CrashAfter:
      *crash_after = true;
      return 0;
    case ArmAction::None:
      break;
  }
  return 0;
}

void crash() noexcept {
  _exit(kCrashExitCode);
}

}  // namespace fault_detail

ScopedFaultInjection::ScopedFaultInjection() {
  InjectorState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ZQ_INVARIANT(!s.scope_active, "fault injection is already enabled");
  s.scope_active = true;
  s.counts.fill(0);
  s.arms.fill(Arm{});
  // The flag is set only after counters and arms are cleared, so no call meets stale arms.
  fault_detail::g_enabled.store(true, std::memory_order_relaxed);
}

ScopedFaultInjection::~ScopedFaultInjection() {
  InjectorState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  fault_detail::g_enabled.store(false, std::memory_order_relaxed);
  s.arms.fill(Arm{});
  s.scope_active = false;
}

void ScopedFaultInjection::fail_nth(FaultOp op, uint64_t n, int os_error) {
  ZQ_INVARIANT(os_error > 0, "an injected failure needs an errno");
  arm(op, n, ArmAction::Fail, os_error);
}

void ScopedFaultInjection::crash_nth(FaultOp op, uint64_t n, CrashTiming timing) {
  arm(op, n, timing == CrashTiming::Before ? ArmAction::CrashBefore : ArmAction::CrashAfter, 0);
}

void ScopedFaultInjection::stop_nth(FaultOp op, uint64_t n) {
  arm(op, n, ArmAction::Stop, 0);
}

void ScopedFaultInjection::disarm(FaultOp op) {
  InjectorState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.arms[index_of(op)] = Arm{};
}

uint64_t ScopedFaultInjection::count(FaultOp op) const {
  InjectorState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.counts[index_of(op)];
}

void ScopedFaultInjection::reset_counts() {
  InjectorState& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  // Arms keep their distance from the current count.
  for (size_t i = 0; i < kFaultOpCount; ++i) {
    // With 5 calls counted and a target of 8, the target becomes 3 and the count 0, still three
    // calls away.
    if (s.arms[i].action != ArmAction::None) s.arms[i].target -= s.counts[i];
    s.counts[i] = 0;
  }
}

}  // namespace zq
