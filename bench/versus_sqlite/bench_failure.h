// How the side-by-side workloads stop on a failure: the message on standard error, exit status 1.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zanquill.h"

namespace bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "zq_versus_sqlite: %s\n", what.c_str());
  std::exit(1);
}

// Stops with the library's last error when a ZanQuill call failed.
inline void zq_ok(bool ok, const std::string& what) {
  if (!ok) {
    const char* reason = zq_last_error();
    die(what + ": " + (reason != nullptr ? reason : "(no message)"));
  }
}

}  // namespace bench
