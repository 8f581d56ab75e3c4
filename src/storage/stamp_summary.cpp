#include "storage/stamp_summary.h"

#include <algorithm>

namespace zq {

void PageStamps::add(const RowEnvelope& envelope) {
  ++envelopes;
  min_created = std::min(min_created, envelope.created);
  max_created = std::max(max_created, envelope.created);
  if (envelope.ended != 0) {
    ++ended;
    min_ended = std::min(min_ended, envelope.ended);
    max_ended = std::max(max_ended, envelope.ended);
  }
}

std::optional<uint64_t> PageStamps::visible_at(uint64_t snapshot) const {
  if (envelopes == 0 || min_created > snapshot) return 0;
  if (max_created > snapshot) return std::nullopt;
  // Every envelope was created by the snapshot; the ended ones decide.
  if (ended == 0 || min_ended > snapshot) return envelopes;
  if (max_ended <= snapshot) return envelopes - ended;
  return std::nullopt;
}

const PageStamps* StampSummary::find(uint64_t page_id, uint16_t slot_count,
                                     uint32_t checksum_field) const {
  const auto it = pages_.find(page_id);
  if (it == pages_.end()) return nullptr;
  const PageStamps& stamps = it->second;
  if (stamps.envelopes != slot_count || stamps.checksum_field != checksum_field) return nullptr;
  return &stamps;
}

void StampSummary::start_page(uint64_t page_id, uint32_t checksum_field) {
  PageStamps stamps;
  stamps.checksum_field = checksum_field;
  pages_[page_id] = stamps;
}

void StampSummary::note_append(uint64_t page_id, uint64_t created, uint32_t checksum_field) {
  const auto it = pages_.find(page_id);
  if (it == pages_.end()) return;
  PageStamps& stamps = it->second;
  stamps.add(RowEnvelope{created, 0, 0});
  stamps.checksum_field = checksum_field;
}

void StampSummary::note_relink(uint64_t page_id, uint32_t checksum_field) {
  const auto it = pages_.find(page_id);
  if (it != pages_.end()) it->second.checksum_field = checksum_field;
}

void StampSummary::note_end(uint64_t page_id, uint64_t before, uint64_t after) {
  const auto it = pages_.find(page_id);
  if (it == pages_.end() || before == after) return;
  PageStamps& stamps = it->second;
  if (before != 0 || after == 0) {
    // A stamp replaced or cleared: the bounds can't be narrowed again without the other
    // envelopes, so the page is walked next time.
    pages_.erase(it);
    return;
  }
  ++stamps.ended;
  stamps.min_ended = std::min(stamps.min_ended, after);
  stamps.max_ended = std::max(stamps.max_ended, after);
}

}  // namespace zq
