/*
 * Reads a page's header to report its link to the next page, the bytes used and free, and, for a
 * columnar page, the bytes saved against its source size. The type byte chooses the layout. Each
 * branch checks its header before reading fields at fixed offsets, and any other type is an error.
 */
#include "storage/page_summary.h"

#include "base/endian.h"
#include "storage/columnar.h"
#include "storage/page.h"
#include "storage/row_page.h"

namespace zq {
namespace {

constexpr size_t kRowSlotCountOffset = 9;
constexpr size_t kRowFreeSpacePtrOffset = 11;
constexpr size_t kRowNextOffset = 13;
constexpr size_t kColumnarNextOffset = 11;
constexpr size_t kColumnarSourceSizeOffset = 19;

std::optional<uint64_t> link_at(std::span<const uint8_t> buffer, size_t offset) {
  const uint64_t next = load_u64(buffer.data() + offset);
  // The kNoNextPage value ends a chain, so it becomes nullopt rather than a page id.
  if (next == kNoNextPage) return std::nullopt;
  return next;
}

}  // namespace

Result<PageSummary> summarize_page(std::span<const uint8_t> buffer) {
  // A buffer too short to hold the type byte fails before that byte is read.
  if (buffer.size() <= kPageTypeOffset) {
    return fail(DbError::buffer_too_small(kRowPageHeaderSize, buffer.size()));
  }
  const uint8_t type = buffer[kPageTypeOffset];
  if (type == kRowPageType) {
    ZQ_TRY(check_row_page_header(buffer));
    const uint16_t slot_count = load_u16(buffer.data() + kRowSlotCountOffset);
    const uint16_t free_space_ptr = load_u16(buffer.data() + kRowFreeSpacePtrOffset);
    PageSummary s;
    s.next = link_at(buffer, kRowNextOffset);
    // Free space is the gap between the end of the slot array and the free-space pointer, and used
    // is the rest of the page.
    s.free = free_space_ptr - (kRowPageHeaderSize + kRowSlotSize * uint64_t{slot_count});
    s.used = kPageSize - s.free;
    return s;
  }
  if (type == kColumnarPageType) {
    ZQ_TRY(check_columnar_header(buffer));
    ZQ_ASSIGN_OR_RETURN(const size_t used, measure_columnar_page(buffer));
    const uint32_t source_size = load_u32(buffer.data() + kColumnarSourceSizeOffset);
    PageSummary s;
    s.next = link_at(buffer, kColumnarNextOffset);
    s.used = used;
    // Both values are clamped at 0. For example, source_size 10000 and used 3000 give free 1096
    // and saved 7000.
    s.free = used > kPageSize ? 0 : kPageSize - used;
    s.columnar = true;
    s.saved = source_size > used ? source_size - used : 0;
    return s;
  }
  return fail(DbError::invalid_page_type(type));
}

}  // namespace zq
