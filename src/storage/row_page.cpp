/*
 * Reads and edits row pages: a header (page id at 0, a type byte, slot count, free-space pointer,
 * next-page link, reserved bytes, checksum), a slot array of (offset, length) u16 pairs growing up
 * from the header, and records packed down from the page end. insert_row_slot places each new
 * record just below the free-space pointer and appends its slot entry, so the area between the
 * slot array end and that pointer is the free space. PageView functions assume
 * check_row_page_header already passed; the span-based readers bound every read by the buffer's
 * own size instead.
 */
#include "storage/row_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/endian.h"
#include "base/fault.h"

namespace zq {
namespace {

// The slot count and free-space pointer are u16, the next link a u64 filling bytes 13 to 20, and
// the reserved bytes run from 21 to 23.
constexpr size_t kSlotCountOffset = 9;
constexpr size_t kFreeSpacePtrOffset = 11;
constexpr size_t kNextLinkOffset = 13;
constexpr size_t kReservedOffset = 21;
constexpr size_t kReservedSize = 3;

// Only the type byte is asserted; slot count and free pointer are rechecked by the callers that
// use them.
void require_row_page(PageView page) {
  ZQ_INVARIANT(page[kPageTypeOffset] == kRowPageType,
               "row page header was validated on construction");
}

void require_row_page_view(std::span<const uint8_t> buffer) {
  ZQ_INVARIANT(buffer.size() >= kRowPageHeaderSize && buffer[kPageTypeOffset] == kRowPageType,
               "row page header validated on construction");
}

// Computed in 64 bits so a damaged count cannot wrap: 65535 slots gives an end far past kPageSize,
// which header_in_range then rejects.
uint64_t slot_array_end(uint16_t slot_count) {
  return kRowPageHeaderSize + uint64_t{kRowSlotSize} * slot_count;
}

// A fresh page (0 slots, pointer at kPageSize) passes; a pointer below the slot array end would
// make free space negative.
bool header_in_range(uint16_t slot_count, uint16_t free_space_ptr) {
  return free_space_ptr <= kPageSize && free_space_ptr >= slot_array_end(slot_count);
}

DbError header_out_of_range(uint16_t slot_count, uint16_t free_space_ptr) {
  return DbError::corruption(
      "row page header out of range: slot_count=" + std::to_string(slot_count) +
      ", free_space_ptr=" + std::to_string(free_space_ptr));
}

// Zeroes the reserved bytes and the checksum field after insert_row_slot or set_next_page_link has
// changed the page.
void clear_reserved_and_checksum(PageSpan page) {
  std::memset(page.data() + kReservedOffset, 0, kReservedSize);
  store_u32(page.data() + kChecksumOffset, 0);
}

}  // namespace

// The pointer starts at kPageSize, so everything after the header is free.
Page create_row_page(uint64_t page_id) {
  Page page{};
  store_u64(page.data(), page_id);
  page[kPageTypeOffset] = kRowPageType;
  store_u16(page.data() + kSlotCountOffset, 0);
  store_u16(page.data() + kFreeSpacePtrOffset, static_cast<uint16_t>(kPageSize));
  store_u64(page.data() + kNextLinkOffset, kNoNextPage);
  return page;
}

Status check_row_page_header(std::span<const uint8_t> buffer) {
  if (buffer.size() < kRowPageHeaderSize) {
    return fail(DbError::buffer_too_small(kRowPageHeaderSize, buffer.size()));
  }
  if (buffer[kPageTypeOffset] != kRowPageType) {
    return fail(DbError::invalid_page_type(buffer[kPageTypeOffset]));
  }
  const uint16_t slot_count = load_u16(buffer.data() + kSlotCountOffset);
  const uint16_t free_space_ptr = load_u16(buffer.data() + kFreeSpacePtrOffset);
  if (!header_in_range(slot_count, free_space_ptr)) {
    return fail(header_out_of_range(slot_count, free_space_ptr));
  }
  return ok();
}

uint16_t read_slot_count(PageView page) {
  require_row_page(page);
  return load_u16(page.data() + kSlotCountOffset);
}

// A header out of range yields 0 instead of an unsigned subtraction that would wrap.
uint32_t row_page_free_space(PageView page) {
  require_row_page(page);
  const uint16_t slot_count = load_u16(page.data() + kSlotCountOffset);
  const uint16_t free_space_ptr = load_u16(page.data() + kFreeSpacePtrOffset);
  if (!header_in_range(slot_count, free_space_ptr)) return 0;
  return static_cast<uint32_t>(free_space_ptr - slot_array_end(slot_count));
}

std::optional<uint64_t> read_row_page_next(PageView page) {
  require_row_page(page);
  const uint64_t next = load_u64(page.data() + kNextLinkOffset);
  if (next == kNoNextPage) return std::nullopt;
  return next;
}

void set_next_page_link(PageSpan page, std::optional<uint64_t> next) {
  require_row_page(page);
  store_u64(page.data() + kNextLinkOffset, next.value_or(kNoNextPage));
  clear_reserved_and_checksum(page);
}

// The second check catches a count that passed the first but names a slot entry lying past the
// page.
Result<RowSlot> read_row_slot(PageView page, uint32_t slot) {
  const uint16_t slot_count = read_slot_count(page);
  if (slot >= slot_count) return fail(DbError::out_of_bounds(slot, slot_count));
  if (slot > kMaxSlotIndex) return fail(DbError::corruption("slot array out of page bounds"));
  const uint8_t* entry = page.data() + kRowPageHeaderSize + kRowSlotSize * slot;
  return RowSlot{load_u16(entry), load_u16(entry + 2)};
}

// Example: on a fresh page a 100-byte record lands at offset kPageSize - 100, its entry goes at
// the slot array end, and slot 0 is returned. The record fits because it is no larger than the
// free space, which is below kPageSize, so the u16 casts are exact.
Result<uint16_t> insert_row_slot(PageSpan page, std::span<const uint8_t> record) {
  require_row_page(page);
  const uint16_t slot_count = load_u16(page.data() + kSlotCountOffset);
  const uint16_t free_space_ptr = load_u16(page.data() + kFreeSpacePtrOffset);
  // An unchecked page with a header out of range must not steer the copy outside the page.
  if (!header_in_range(slot_count, free_space_ptr)) {
    return fail(header_out_of_range(slot_count, free_space_ptr));
  }
  const uint64_t free = free_space_ptr - slot_array_end(slot_count);
  if (free < record.size() + kRowSlotSize) {
    return fail(DbError::page_full(record.size() + kRowSlotSize, free));
  }
  const auto offset = static_cast<uint16_t>(free_space_ptr - record.size());
  const auto length = static_cast<uint16_t>(record.size());
  std::copy(record.begin(), record.end(), page.begin() + offset);
  uint8_t* entry = page.data() + slot_array_end(slot_count);
  store_u16(entry, offset);
  store_u16(entry + 2, length);
  store_u16(page.data() + kSlotCountOffset, static_cast<uint16_t>(slot_count + 1));
  store_u16(page.data() + kFreeSpacePtrOffset, offset);
  clear_reserved_and_checksum(page);
  return slot_count;
}

// Overwrites only the envelope's ended field, at bytes 8 to 15 of the record.
Status stamp_row_envelope(PageSpan page, uint32_t slot, uint64_t clock) {
  ZQ_ASSIGN_OR_RETURN(const RowSlot entry, read_row_slot(page, slot));
  if (entry.length < kRowEnvelopeSize) {
    return fail(DbError::corruption("row record is shorter than its MVCC envelope"));
  }
  // A damaged slot pointing into the header or the slot array must not have the stamp
  // overwrite them.
  const uint64_t records_begin = slot_array_end(load_u16(page.data() + kSlotCountOffset));
  // The 16-byte bound covers the created and ended fields, so the store stays inside the page.
  if (entry.offset < records_begin || size_t{entry.offset} + 16 > kPageSize) {
    return fail(DbError::corruption("row envelope is out of page bounds"));
  }
  store_u64(page.data() + entry.offset + kEnvelopeEndedOffset, clock);
  return ok();
}

// Kept records sit above any appended later, so their lowest offset becomes the new free-space
// pointer. Zeroing from the new slot array end up to it erases the dropped entries and records;
// with keep 0 the pointer is kPageSize and the whole body is cleared.
Status drop_trailing_row_slots(PageSpan page, uint16_t keep) {
  require_row_page(page);
  const uint16_t slot_count = load_u16(page.data() + kSlotCountOffset);
  ZQ_INVARIANT(keep <= slot_count, "only appended slots are taken back");
  const uint64_t records_begin = slot_array_end(keep);
  uint64_t free_space_ptr = kPageSize;
  for (uint16_t s = 0; s < keep; ++s) {
    const uint8_t* entry = page.data() + slot_array_end(s);
    const uint64_t offset = load_u16(entry);
    if (offset < records_begin || offset + load_u16(entry + 2) > kPageSize) {
      return fail(DbError::corruption("row record out of page bounds"));
    }
    free_space_ptr = std::min(free_space_ptr, offset);
  }
  std::memset(page.data() + records_begin, 0, free_space_ptr - records_begin);
  store_u16(page.data() + kSlotCountOffset, keep);
  store_u16(page.data() + kFreeSpacePtrOffset, static_cast<uint16_t>(free_space_ptr));
  return ok();
}

// The free-space pointer is not consulted; only the slot entry and the record are bounded, against
// buffer.size(), so a buffer shorter than a page is read safely.
Result<std::span<const uint8_t>> read_slot_record_slow(std::span<const uint8_t> buffer,
                                                       uint32_t slot) {
  require_row_page_view(buffer);
  const uint16_t slot_count = load_u16(buffer.data() + kSlotCountOffset);
  if (slot >= slot_count) return fail(DbError::out_of_bounds(slot, slot_count));
  const uint64_t entry_end = kRowPageHeaderSize + uint64_t{kRowSlotSize} * slot + kRowSlotSize;
  if (entry_end > buffer.size()) {
    return fail(DbError::corruption("slot array out of page bounds"));
  }
  const uint8_t* entry = buffer.data() + entry_end - kRowSlotSize;
  const uint16_t offset = load_u16(entry);
  const uint16_t length = load_u16(entry + 2);
  if (size_t{offset} + length > buffer.size()) {
    return fail(DbError::corruption("row record out of page bounds"));
  }
  return buffer.subspan(offset, length);
}

// Decodes the link like read_row_page_next, with kNoNextPage turned into nullopt.
std::optional<uint64_t> read_row_page_view_next(std::span<const uint8_t> buffer) {
  require_row_page_view(buffer);
  const uint64_t next = load_u64(buffer.data() + kNextLinkOffset);
  if (next == kNoNextPage) return std::nullopt;
  return next;
}

}  // namespace zq
