/*
 * Zeroes a span through libsodium and skips the call for an empty span.
 */
#include "base/wipe.h"

#include <sodium.h>

namespace zq {

void wipe_bytes(std::span<uint8_t> bytes) noexcept {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace zq
