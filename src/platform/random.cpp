/*
 * Fills buffers from getrandom and builds alphanumeric strings from those bytes.
 * random_alphanumeric draws 32-byte pools through fill_random and drops bytes of 248 and above. It
 * maps every remaining byte onto one of the 62 characters.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "platform/os_call.h"
#include "platform/seam.h"

namespace zq {

namespace {

constexpr std::string_view kAlphanumeric =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Bytes at or above this are drawn again, so every character is equally likely (248 = 4 * 62).
constexpr uint8_t kUnbiasedLimit = 248;

}  // namespace

Status fill_random(std::span<uint8_t> out) {
  FaultPoint fault(FaultOp::Random);
  // A fault injected here is reported as an OS error before any byte is drawn.
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform_detail::fail_errno();
    }
    done += static_cast<size_t>(n);
  }
  return ok();
}

Result<std::string> random_alphanumeric(size_t length) {
  std::string out;
  out.reserve(length);
  std::array<uint8_t, 32> pool{};
  // Starting at the pool's size makes the first pass fill the pool.
  size_t used = pool.size();
  while (out.size() < length) {
    if (used == pool.size()) {
      ZQ_TRY(fill_random(pool));
      used = 0;
    }
    uint8_t b = pool[used++];
    // Byte 65 gives 65 % 62 = 3, the character '3'; byte 250 is skipped and the next byte is used.
    if (b < kUnbiasedLimit) out.push_back(kAlphanumeric[b % kAlphanumeric.size()]);
  }
  return out;
}

bool is_alphanumeric_character(char c) {
  return kAlphanumeric.find(c) != std::string_view::npos;
}

}  // namespace zq
