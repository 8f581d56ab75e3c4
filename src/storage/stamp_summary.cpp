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

const PageStamps* StampSummary::find(uint64_t page_id, size_t position, uint16_t slot_count,
                                     uint32_t checksum_field) const {
  const Entry* entry = nullptr;
  if (position < entries_.size() && entries_[position].page_id == page_id) {
    entry = &entries_[position];
  } else if (const auto it = index_.find(page_id); it != index_.end()) {
    entry = &entries_[it->second];
  }
  if (entry == nullptr || !entry->live || entry->stamps.envelopes != slot_count ||
      entry->stamps.checksum_field != checksum_field) {
    return nullptr;
  }
  return &entry->stamps;
}

void StampSummary::put(uint64_t page_id, const PageStamps& stamps) {
  const auto [it, added] = index_.try_emplace(page_id, entries_.size());
  if (added) entries_.emplace_back();
  Entry& entry = entries_[it->second];
  entry.page_id = page_id;
  entry.stamps = stamps;
  entry.live = true;
}

void StampSummary::forget(uint64_t page_id) {
  if (const auto it = index_.find(page_id); it != index_.end()) entries_[it->second].live = false;
}

size_t StampSummary::size() const {
  size_t live = 0;
  for (const Entry& entry : entries_) live += entry.live ? 1 : 0;
  return live;
}

PageStamps* StampSummary::live_stamps(uint64_t page_id) {
  // Appends reach the tail, whose entry is usually the newest: no lookup for them.
  if (!entries_.empty() && entries_.back().page_id == page_id) {
    return entries_.back().live ? &entries_.back().stamps : nullptr;
  }
  const auto it = index_.find(page_id);
  if (it == index_.end() || !entries_[it->second].live) return nullptr;
  return &entries_[it->second].stamps;
}

void StampSummary::start_page(uint64_t page_id, uint32_t checksum_field) {
  PageStamps stamps;
  stamps.checksum_field = checksum_field;
  put(page_id, stamps);
}

void StampSummary::note_append(uint64_t page_id, uint64_t created, uint32_t checksum_field) {
  PageStamps* stamps = live_stamps(page_id);
  if (stamps == nullptr) return;
  stamps->add(RowEnvelope{created, 0, 0});
  stamps->checksum_field = checksum_field;
}

void StampSummary::note_relink(uint64_t page_id, uint32_t checksum_field) {
  if (PageStamps* stamps = live_stamps(page_id)) stamps->checksum_field = checksum_field;
}

void StampSummary::note_end(uint64_t page_id, uint64_t before, uint64_t after) {
  PageStamps* stamps = live_stamps(page_id);
  if (stamps == nullptr || before == after) return;
  if (before != 0 || after == 0) {
    // A stamp replaced or cleared: the bounds can't be narrowed again without the other
    // envelopes, so the page is walked next time.
    forget(page_id);
    return;
  }
  ++stamps->ended;
  stamps->min_ended = std::min(stamps->min_ended, after);
  stamps->max_ended = std::max(stamps->max_ended, after);
}

}  // namespace zq
