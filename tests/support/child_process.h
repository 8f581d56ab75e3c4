// Test helper: runs a body in a forked child and returns its exit status. The body reports
// through its exit code (gtest assertions do not cross the fork); returning normally exits 0.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zq::testing_platform {

// The child's exit status, or -1 when it did not exit normally (killed by a signal).
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return -2;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zq::testing_platform
