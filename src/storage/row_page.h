// Row pages: the slotted 4096-byte page that holds encoded row records. Slots grow upward from
// offset 28, records are packed downward from the end of the page. No operation removes or
// reuses a slot; ending a row version only stamps the ended field of its envelope.
//
// Layout (little-endian):
//   | offset         | width      | field                                                  |
//   |              0 |          8 | page id                                                |
//   |              8 |          1 | page type, 1                                           |
//   |              9 |          2 | slot_count                                             |
//   |             11 |          2 | free_space_ptr: where the record area begins           |
//   |             13 |          8 | next page id of the chain; all ones = none             |
//   |             21 |          3 | reserved, zero                                         |
//   |             24 |          4 | checksum                                               |
//   |             28 | 4 per slot | slot i at 28 + 4i: u16 record offset, u16 record length |
//   | free_space_ptr | to 4096    | records                                                |
// Well formed: 28 + 4 * slot_count <= free_space_ptr <= 4096.
//
// Readers of stored buffers call check_row_page_header first; the operations on a whole page
// then treat a type byte other than 1 as an internal fault. Nothing here reads or writes
// outside the buffer it is given, whatever its contents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/endian.h"
#include "base/error.h"
#include "storage/page.h"

namespace zq {

inline constexpr size_t kRowPageHeaderSize = 28;
inline constexpr size_t kRowPageSlotCountOffset = 9;
inline constexpr size_t kRowSlotSize = 4;
// The largest record an empty row page takes: 4096 - 28 - one 4-byte slot.
inline constexpr size_t kMaxRecordSize = kPageSize - kRowPageHeaderSize - kRowSlotSize;
// The slot array cannot reach past the page: slots 0..1016.
inline constexpr uint32_t kMaxSlotIndex = (kPageSize - kRowPageHeaderSize) / kRowSlotSize - 1;

struct RowSlot {
  uint16_t offset = 0;
  uint16_t length = 0;
};

// A zero-filled page with the id, type 1, no slots, free_space_ptr 4096, no next page,
// checksum 0.
Page create_row_page(uint64_t page_id);

// BufferTooSmall {28, len} under 28 bytes; InvalidPageType for a type byte other than 1;
// Corruption "row page header out of range: slot_count={}, free_space_ptr={}" otherwise.
Status check_row_page_header(std::span<const uint8_t> buffer);

// REQUIRES (all of these): the page's type byte is 1 (else internal fault).
uint16_t read_slot_count(PageView page);
// Bytes between the slot array and the record area; 0 for a header that is out of range.
uint32_t row_page_free_space(PageView page);
std::optional<uint64_t> read_row_page_next(PageView page);
// Writes the link (all ones for none) and zeroes the reserved bytes and the checksum.
void set_next_page_link(PageSpan page, std::optional<uint64_t> next);
// OutOfBounds {slot, slot_count} for slot >= slot_count; Corruption "slot array out of page
// bounds" for slot > 1016.
Result<RowSlot> read_row_slot(PageView page, uint32_t slot);
// Appends a record and returns its slot; PageFull {len + 4, free} when it does not fit. The
// page is unchanged on failure.
Result<uint16_t> insert_row_slot(PageSpan page, std::span<const uint8_t> record);
// Writes `clock` as the ended field of the slot's envelope; the checksum is left alone.
Status stamp_row_envelope(PageSpan page, uint32_t slot, uint64_t clock);
// Takes back the appends after the first `keep` slots: the slot count and free-space pointer go
// back to what they were then and the bytes between the slot array and the records are zeroed,
// so the page holds exactly what it held before those appends (next link and checksum aside,
// left alone). Corruption "row record out of page bounds" when a kept slot's record does not lie
// in the record area.
// REQUIRES: the page passed check_row_page_header; keep <= its slot count.
Status drop_trailing_row_slots(PageSpan page, uint16_t keep);

// The record bytes of a slot of a buffer that passed check_row_page_header, bounds-checked
// against the buffer: OutOfBounds {slot, slot_count}; Corruption "slot array out of page bounds"
// or "row record out of page bounds". The span borrows from `buffer`. The scans call it once per
// stored row, so the in-bounds case is inline and every other case goes to read_slot_record_slow.
Result<std::span<const uint8_t>> read_slot_record_slow(std::span<const uint8_t> buffer,
                                                       uint32_t slot);
inline Result<std::span<const uint8_t>> read_slot_record(std::span<const uint8_t> buffer,
                                                         uint32_t slot) {
  if (buffer.size() >= kRowPageHeaderSize && buffer[kPageTypeOffset] == kRowPageType &&
      slot < load_u16(buffer.data() + kRowPageSlotCountOffset)) {
    const uint64_t entry_end = kRowPageHeaderSize + uint64_t{kRowSlotSize} * slot + kRowSlotSize;
    if (entry_end <= buffer.size()) {
      const uint8_t* entry = buffer.data() + entry_end - kRowSlotSize;
      const uint16_t offset = load_u16(entry);
      const uint16_t length = load_u16(entry + 2);
      if (size_t{offset} + length <= buffer.size()) return buffer.subspan(offset, length);
    }
  }
  return read_slot_record_slow(buffer, slot);
}
// The next link of a checked row page buffer.
std::optional<uint64_t> read_row_page_view_next(std::span<const uint8_t> buffer);

}  // namespace zq
