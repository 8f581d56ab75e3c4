// Variable-length integers of the columnar page format: unsigned LEB128 of a u64 (at most 10
// bytes), the packed decimal varint (zigzag of an i128 as LEB128 of at most 19 bytes), and the
// zigzag mapping of signed numbers (0, -1, 1, -2 ... -> 0, 1, 2, 3 ...).
//
// Decoders only: nothing in the engine writes these. They require the shortest encoding, never
// read past the span, and report failures as Corruption with their fixed texts.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "storage/value.h"

namespace zq {

inline constexpr size_t kMaxVarintBytes = 10;
inline constexpr size_t kMaxPackedDecimalBytes = 19;

inline constexpr int64_t zigzag_decode(uint64_t u) {
  return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}
inline constexpr i128 zigzag_decode_128(u128 u) {
  return static_cast<i128>((u >> 1) ^ (~(u & 1) + 1));
}

// Reads a u64 LEB128 at bytes[pos] and advances pos. Corruption "truncated varint",
// "varint overflow", "unterminated varint" or "non-canonical varint".
Result<uint64_t> decode_varint(std::span<const uint8_t> bytes, size_t& pos);

// Reads a packed decimal varint at bytes[pos] and advances pos. Corruption "packed decimal: "
// followed by "unterminated varint", "truncated varint", "varint exceeds 128 bits" or
// "non-canonical varint".
Result<i128> decode_packed_decimal_varint(std::span<const uint8_t> bytes, size_t& pos);

}  // namespace zq
