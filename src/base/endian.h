// Little-endian reads and writes: every integer in a stored binary format goes through these.
// They work on byte spans, never on struct images.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zq {

// On a little-endian machine the bytes are the value's own, so one unaligned copy does; the
// byte loops are the portable form the compiler does not always fuse.
template <typename T>
inline T load_le(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  } else {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
  }
}

template <typename T>
inline void store_le(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof(T));
  } else {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

inline uint16_t load_u16(const uint8_t* p) {
  return load_le<uint16_t>(p);
}
inline uint32_t load_u32(const uint8_t* p) {
  return load_le<uint32_t>(p);
}
inline uint64_t load_u64(const uint8_t* p) {
  return load_le<uint64_t>(p);
}
inline void store_u16(uint8_t* p, uint16_t v) {
  store_le(p, v);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  store_le(p, v);
}
inline void store_u64(uint8_t* p, uint64_t v) {
  store_le(p, v);
}

// Appends the little-endian bytes of `v` to a byte buffer.
template <typename T>
inline void append_le(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  store_le(out.data() + at, v);
}

}  // namespace zq
