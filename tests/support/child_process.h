// Test helper: runs a body in a forked child and returns its exit status. The body reports
// through its exit code (gtest assertions do not cross the fork); returning normally exits 0.
// start_in_child and wait_for_child do the same for children that run side by side, and
// wait_until_stopped and continue_child meet a child that stopped itself (a fault-injection stop
// point) in the middle of its work.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zq::testing_platform {

// The forked child's pid (it runs `body` and exits with what it returns), or -1.
inline pid_t start_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The child's exit status, or -1 when it did not exit normally (killed by a signal).
inline int wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What wait_until_stopped answers for a child that stopped.
inline constexpr int kChildStopped = -100;

// Waits until the child stops (kChildStopped) or ends (then its exit status, as wait_for_child
// gives it: the child never reached its stop point).
inline int wait_until_stopped(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, WUNTRACED) < 0) {
  }
  if (WIFSTOPPED(status)) return kChildStopped;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lets a stopped child go on.
inline void continue_child(pid_t pid) {
  ::kill(pid, SIGCONT);
}

// The child's exit status, or -1 when it did not exit normally (killed by a signal).
inline int run_in_child(const std::function<int()>& body) {
  const pid_t pid = start_in_child(body);
  if (pid < 0) return -2;
  return wait_for_child(pid);
}

}  // namespace zq::testing_platform
