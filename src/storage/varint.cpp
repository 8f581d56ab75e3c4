/*
 * Decodes the two LEB128 forms of the page format, taking 7 bits per byte, lowest group first,
 * until a byte without its high bit; pos advances only on success.
 */
#include "storage/varint.h"

namespace zq {

Result<uint64_t> decode_varint(std::span<const uint8_t> bytes, size_t& pos) {
  uint64_t value = 0;
  for (size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (pos + i >= bytes.size()) return fail(DbError::corruption("truncated varint"));
    const uint8_t b = bytes[pos + i];
    // Nine bytes carry 63 bits, so the tenth may add only bit 63: its payload must be 0 or 1 and
    // it must end the number.
    if (i == kMaxVarintBytes - 1) {
      if ((b & 0x7F) > 1) return fail(DbError::corruption("varint overflow"));
      if (b & 0x80) return fail(DbError::corruption("unterminated varint"));
    }
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      // A final zero byte after others adds no bits, e.g. 0x80 0x00 spells 0 in two bytes where
      // 0x00 alone is the shortest form.
      if (i > 0 && b == 0) return fail(DbError::corruption("non-canonical varint"));
      pos += i + 1;
      return value;
    }
  }
  return fail(DbError::corruption("unterminated varint"));  // unreachable: the 10th byte decides
}

Result<i128> decode_packed_decimal_varint(std::span<const uint8_t> bytes, size_t& pos) {
  u128 value = 0;
  for (size_t i = 0;; ++i) {
    if (i == kMaxPackedDecimalBytes) {
      return fail(DbError::corruption("packed decimal: unterminated varint"));
    }
    if (pos + i >= bytes.size()) {
      return fail(DbError::corruption("packed decimal: truncated varint"));
    }
    const uint8_t b = bytes[pos + i];
    // Eighteen bytes carry 126 bits, so a terminating nineteenth byte may add only two: a payload
    // of at most 3.
    if (i == kMaxPackedDecimalBytes - 1 && (b & 0x80) == 0 && (b & 0x7F) > 3) {
      return fail(DbError::corruption("packed decimal: varint exceeds 128 bits"));
    }
    value |= static_cast<u128>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      if (i > 0 && b == 0) {
        return fail(DbError::corruption("packed decimal: non-canonical varint"));
      }
      pos += i + 1;
      // Zigzag maps the unsigned result back to signed, e.g. 3 becomes -2.
      return zigzag_decode_128(value);
    }
  }
}

}  // namespace zq
