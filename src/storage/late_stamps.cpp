/*
 * Rolls back clock stamps on one chain page buffer, choosing by the type byte at offset 8. A
 * columnar page is handled through its envelope array. Any other page must pass the row page
 * header check and is walked slot by slot through the RowEnvelope at the start of each record.
 * Only the given buffer is written.
 */
#include "storage/late_stamps.h"

#include "base/endian.h"
#include "storage/columnar.h"
#include "storage/row_page.h"

namespace zq {
namespace {

// A record shorter than the 24-byte envelope fails with buffer_too_small, so decoding never reads
// past the record.
Result<RowEnvelope> row_envelope(PageView page, uint32_t slot) {
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, read_slot_record(page, slot));
  if (record.size() < kRowEnvelopeSize) {
    return fail(DbError::buffer_too_small(kRowEnvelopeSize, record.size()));
  }
  return decode_row_envelope(record.data());
}

}  // namespace

Result<std::optional<uint64_t>> chain_page_next(PageView page) {
  if (page[kPageTypeOffset] == kColumnarPageType) return read_columnar_page_next(page);
  ZQ_TRY(check_row_page_header(page));
  return read_row_page_next(page);
}

Result<bool> clear_end_stamps_after(PageSpan page, uint64_t clock) {
  bool changed = false;
  if (page[kPageTypeOffset] == kColumnarPageType) {
    ZQ_ASSIGN_OR_RETURN(const ColumnarEnvelopes cold, read_columnar_envelopes(page));
    for (size_t i = 0; i < cold.envelopes.size(); ++i) {
      // A stamp at or below the clock was published, and 0 (live) is never above any clock, so
      // only later end stamps are cleared.
      if (cold.envelopes[i].ended <= clock) continue;
      // Row i's envelope is the i-th of the array the header is followed by.
      store_u64(
          page.data() + kColumnarEnvelopesOffset + kRowEnvelopeSize * i + kEnvelopeEndedOffset, 0);
      changed = true;
    }
    return changed;
  }
  ZQ_TRY(check_row_page_header(page));
  const uint16_t slot_count = read_slot_count(page);
  for (uint32_t s = 0; s < slot_count; ++s) {
    ZQ_ASSIGN_OR_RETURN(const RowEnvelope envelope, row_envelope(page, s));
    if (envelope.ended <= clock) continue;
    ZQ_TRY(stamp_row_envelope(page, s, 0));
    changed = true;
  }
  return changed;
}

Result<uint16_t> row_slots_created_by(PageView page, uint64_t clock) {
  uint16_t keep = read_slot_count(page);
  // Scans back from the last slot and stops at the first version created at or before the clock.
  // With created stamps 5, 7, 9, 12 and clock 8, slots 3 and 2 are dropped and 2 is returned.
  while (keep > 0) {
    ZQ_ASSIGN_OR_RETURN(const RowEnvelope envelope, row_envelope(page, keep - 1));
    if (envelope.created <= clock) break;
    --keep;
  }
  return keep;
}

}  // namespace zq
