// Internal to src/platform/: small helpers shared by the POSIX wrappers. Nothing outside the
// platform layer includes this file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.h"
#include "platform/fs.h"

namespace zq::platform_detail {

// Runs a system call again while it fails with EINTR; returns its last result.
template <typename Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    auto r = call();
    if (r == -1 && errno == EINTR) continue;
    return r;
  }
}

// The stamp (fs.h) of what a status call described.
PathStamp stamp_of(const struct stat& st);

// The Io error of the errno the last failed system call left.
inline tl::unexpected<DbError> fail_errno() {
  return fail(DbError::io_os(errno));
}

// A descriptor closed when it goes out of scope; for directories and other descriptors that
// never leave the platform layer (files use File).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace zq::platform_detail
