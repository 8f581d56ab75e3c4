// Page basics shared by every page type: the 4096-byte page, its common header (id, type byte,
// checksum), the checksum rules, the 24-byte RowEnvelope that starts every stored row and the
// 64-bit RowAddress that names one stored row version.
//
// Owns no state. Never trusts a stored byte: readers of page buffers bound every offset; the
// checksum is only ever computed over exactly one 4096-byte page.
//
// Common header of every page (little-endian):
//   | offset | width | field                                              |
//   |      0 |     8 | page id                                            |
//   |      8 |     1 | page type: 1 row page, 2 columnar page             |
//   |     24 |     4 | checksum (u32; 0 = not stamped since last change)  |
// Bytes 9..23 and from 28 on belong to the page type.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/endian.h"
#include "base/error.h"

namespace zq {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kPageTypeOffset = 8;
inline constexpr size_t kChecksumOffset = 24;
inline constexpr uint8_t kRowPageType = 1;
inline constexpr uint8_t kColumnarPageType = 2;
// Next-page links use all ones for "no next page".
inline constexpr uint64_t kNoNextPage = ~uint64_t{0};

using Page = std::array<uint8_t, kPageSize>;
using PageView = std::span<const uint8_t, kPageSize>;
using PageSpan = std::span<uint8_t, kPageSize>;

// The checksum of a page: the first four bytes (u32 LE) of BLAKE3 over bytes 0..23 and
// 28..4095; a result of 0 becomes 1, so 0 only ever means "not stamped".
uint32_t compute_page_checksum(PageView page);
// Accepts a page whose stored checksum is 0 or equals the computed one; else Corruption
// "page {id} checksum mismatch (stored 0x........, computed 0x........)".
Status verify_page_checksum(uint64_t page_id, PageView page);
// Writes compute_page_checksum at offset 24.
void stamp_page_checksum(PageSpan page);
// Whether two pages hold the same bytes everywhere but in their checksum field.
bool same_outside_checksum(PageView a, PageView b);

// RowEnvelope: the first 24 bytes of every stored row.
//   | offset | width | field                                           |
//   |      0 |     8 | created: clock value of the write that made it  |
//   |      8 |     8 | ended: clock value that ended it; 0 while live  |
//   |     16 |     8 | reserved: written 0, never interpreted          |
struct RowEnvelope {
  uint64_t created = 0;
  uint64_t ended = 0;
  uint64_t reserved = 0;

  // Visible at snapshot s when created <= s and (ended == 0 or s < ended).
  bool visible_at(uint64_t snapshot) const {
    return created <= snapshot && (ended == 0 || snapshot < ended);
  }
  bool operator==(const RowEnvelope&) const = default;
};

inline constexpr size_t kRowEnvelopeSize = 24;
inline constexpr size_t kEnvelopeEndedOffset = 8;

// REQUIRES: `out` / `in` point at 24 writable / readable bytes.
inline void encode_row_envelope(const RowEnvelope& envelope, uint8_t* out) {
  store_u64(out, envelope.created);
  store_u64(out + 8, envelope.ended);
  store_u64(out + 16, envelope.reserved);
}
inline RowEnvelope decode_row_envelope(const uint8_t* in) {
  return RowEnvelope{load_u64(in), load_u64(in + 8), load_u64(in + 16)};
}

// RowAddress: page id << 16 | slot (row pages) or row position (columnar pages).
using RowAddress = uint64_t;

inline constexpr RowAddress make_row_address(uint64_t page_id, uint16_t slot) {
  return (page_id << 16) | slot;
}
inline constexpr uint64_t row_address_page(RowAddress address) {
  return address >> 16;
}
inline constexpr uint16_t row_address_slot(RowAddress address) {
  return static_cast<uint16_t>(address & 0xFFFF);
}

}  // namespace zq
