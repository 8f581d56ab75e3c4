// Wiping: overwriting memory that held secrets or decrypted data with zeros in a way the
// compiler may not drop as a dead store (sodium_memzero). Used before such memory is freed.
#pragma once

#include <cstdint>
#include <span>

namespace zq {

void wipe_bytes(std::span<uint8_t> bytes) noexcept;

}  // namespace zq
