#include "base/hash.h"

#include <blake3.h>

#include <cstring>

namespace zq {

static_assert(sizeof(blake3_hasher) <= 1912, "Blake3Hasher state buffer too small");

namespace {

// The BLAKE3 sources pick their fastest kernels from the CPU's features on first use and keep
// the answer in a plain global. One hash under a thread-safe one-time initialisation does that
// first use, so no two threads ever detect (and write) at the same time.
void detect_cpu_features_once() {
  static const bool detected = [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    return true;
  }();
  (void)detected;
}

blake3_hasher* as_hasher(unsigned char* p) {
  return reinterpret_cast<blake3_hasher*>(p);
}
const blake3_hasher* as_hasher(const unsigned char* p) {
  return reinterpret_cast<const blake3_hasher*>(p);
}
}  // namespace

Digest blake3(std::span<const uint8_t> data) {
  detect_cpu_features_once();
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

Blake3Hasher::Blake3Hasher() {
  detect_cpu_features_once();
  blake3_hasher_init(as_hasher(state_));
}
Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(std::span<const uint8_t> data) {
  blake3_hasher_update(as_hasher(state_), data.data(), data.size());
}

Digest Blake3Hasher::finalize() const {
  Digest out;
  blake3_hasher_finalize(as_hasher(state_), out.data(), out.size());
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::optional<Digest> digest_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Digest out;
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace zq
