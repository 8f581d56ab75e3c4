// BLAKE3-256: page checksums (first four bytes), blob identities and file names, journal and
// commit-log file checksums, retrieval envelopes and the vault's file digest. Hashes stored as
// text are 64 lower-case hexadecimal digits.
// Also the 64-bit finalizer of the in-memory hash tables (group keys, join keys).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zq {

using Digest = std::array<uint8_t, 32>;

Digest blake3(std::span<const uint8_t> data);
inline Digest blake3(std::string_view data) {
  return blake3(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

// Incremental hashing for inputs that arrive in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;
  void update(std::span<const uint8_t> data);
  Digest finalize() const;

 private:
  alignas(16) unsigned char state_[1912];  // blake3_hasher, kept opaque here
};

std::string to_hex(std::span<const uint8_t> bytes);  // lower-case
// 64 hex digits (either case) to a digest; nullopt otherwise.
std::optional<Digest> digest_from_hex(std::string_view hex);

// A finalizer that spreads every input bit over the whole word, so that the low bits can pick a
// hash-table slot. Not a checksum: in-memory tables only, never stored.
constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace zq
