/*
 * Keeps, per row page, an in-memory digest of its envelope stamps and optionally one cached
 * column, in a vector ordered by creation with a page-id index beside it. The counting walk builds
 * entries through put. Appends and ending stamps patch them through note_append and note_end, and
 * every mutator drops the page's kept column through changing_stamps. find and find_column refuse
 * an entry whose recorded slot count or checksum field differs from the page as read now.
 * Forgotten entries stay in place, marked not live, so index positions never shift.
 */
#include "storage/stamp_summary.h"

#include <algorithm>

namespace zq {

// A zero ended stamp means the envelope has not ended, so only nonzero stamps enter the ended
// count and bounds; the min fields start at the maximum so the first add sets them.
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

// Answers only when the page is uniform against the snapshot. Example: 5 envelopes created 10..20,
// two ended at 30 and 40: snapshot 5 gives 0, 15 gives nothing (created stamps straddle it), 25
// gives 5, 50 gives 3, 35 gives nothing (ended stamps straddle it).
std::optional<uint64_t> PageStamps::visible_at(uint64_t snapshot) const {
  if (envelopes == 0 || min_created > snapshot) return 0;
  if (max_created > snapshot) return std::nullopt;
  // Every envelope was created by the snapshot; the ended ones decide.
  if (ended == 0 || min_ended > snapshot) return envelopes;
  // Every ended stamp is at or before the snapshot, so the ended envelopes drop out of the count.
  if (max_ended <= snapshot) return envelopes - ended;
  return std::nullopt;
}

// Tries the vector place at `position` first, which hits when entries were made in chain order;
// the page-id check refuses another page's entry sitting there.
const StampSummary::Entry* StampSummary::entry_at(uint64_t page_id, size_t position) const {
  if (position < entries_.size() && entries_[position].page_id == page_id) {
    return &entries_[position];
  }
  if (const auto it = index_.find(page_id); it != index_.end()) return &entries_[it->second];
  return nullptr;
}

// Clears and reserves instead of assigning a new object, so a column reused page after page keeps
// its vectors' capacity.
void PageColumn::restart(size_t field_in, size_t columns_in, uint32_t checksum_field_in,
                         uint16_t slot_count) {
  field = field_in;
  columns = columns_in;
  checksum_field = checksum_field_in;
  slots.clear();
  slots.reserve(slot_count);
  ids.clear();
  ids.reserve(slot_count);
  stamps = PageStamps{};
  all_int = true;
  text_bytes = 0;
}

const PageStamps* StampSummary::find(uint64_t page_id, size_t position, uint16_t slot_count,
                                     uint32_t checksum_field) const {
  const Entry* entry = entry_at(page_id, position);
  // An entry made before the page changed shows another slot count or checksum field and is
  // refused, as is a forgotten one.
  if (entry == nullptr || !entry->live || entry->stamps.envelopes != slot_count ||
      entry->stamps.checksum_field != checksum_field) {
    return nullptr;
  }
  return &entry->stamps;
}

const PageColumn* StampSummary::find_column(uint64_t page_id, size_t position,
                                            uint16_t slot_count, uint32_t checksum_field,
                                            size_t field, size_t columns) const {
  const Entry* entry = entry_at(page_id, position);
  if (entry == nullptr || !entry->column) return nullptr;
  const PageColumn& column = *entry->column;
  // Liveness is not consulted here, since put_column can make an entry that is not live; the slot
  // count is compared with `ids`, which holds one value per slot.
  if (column.ids.size() != slot_count || column.checksum_field != checksum_field ||
      column.field != field || column.columns != columns) {
    return nullptr;
  }
  return &column;
}

void StampSummary::put_column(uint64_t page_id, PageColumn column) {
  const auto [it, added] = index_.try_emplace(page_id, entries_.size());
  // A new page gets a non-live entry with empty stamps, so find keeps refusing it until put makes
  // its stamps live.
  if (added) entries_.push_back(Entry{page_id, PageStamps{}, false, std::nullopt});
  entries_[it->second].column = std::move(column);
}

void StampSummary::put(uint64_t page_id, const PageStamps& stamps) {
  const auto [it, added] = index_.try_emplace(page_id, entries_.size());
  // Only a new page grows the vector; an existing entry, live or forgotten, is overwritten in
  // place and its kept column is left as it was.
  if (added) entries_.emplace_back();
  Entry& entry = entries_[it->second];
  entry.page_id = page_id;
  entry.stamps = stamps;
  entry.live = true;
}

void StampSummary::forget(uint64_t page_id) {
  if (const auto it = index_.find(page_id); it != index_.end()) {
    // The entry stays in the vector and the index, so the places of later entries do not shift.
    entries_[it->second].live = false;
    entries_[it->second].column.reset();
  }
}

size_t StampSummary::size() const {
  // Linear in every entry ever made, forgotten ones included.
  size_t live = 0;
  for (const Entry& entry : entries_) live += entry.live ? 1 : 0;
  return live;
}

StampSummary::Entry* StampSummary::entry_of(uint64_t page_id) {
  // Appends reach the tail, whose entry is usually the newest: no lookup for them.
  if (!entries_.empty() && entries_.back().page_id == page_id) return &entries_.back();
  const auto it = index_.find(page_id);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

size_t StampSummary::kept_columns() const {
  size_t kept = 0;
  for (const Entry& entry : entries_) kept += entry.column ? 1 : 0;
  return kept;
}

PageStamps* StampSummary::changing_stamps(uint64_t page_id) {
  Entry* entry = entry_of(page_id);
  if (entry == nullptr) return nullptr;
  // Dropped even when the entry is not live, since the page's bytes are changing either way.
  entry->column.reset();
  return entry->live ? &entry->stamps : nullptr;
}

void StampSummary::start_page(uint64_t page_id, uint32_t checksum_field) {
  PageStamps stamps;
  stamps.checksum_field = checksum_field;
  put(page_id, stamps);
  // put leaves any column alone, so a column kept for this page id earlier is dropped here;
  // entry_of cannot be null right after put.
  entry_of(page_id)->column.reset();
}

void StampSummary::note_append(uint64_t page_id, uint64_t created, uint32_t checksum_field) {
  PageStamps* stamps = changing_stamps(page_id);
  if (stamps == nullptr) return;
  // The appended version has no ended stamp, so only the envelope count and the created bounds
  // move.
  stamps->add(RowEnvelope{created, 0, 0});
  stamps->checksum_field = checksum_field;
}

void StampSummary::note_relink(uint64_t page_id, uint32_t checksum_field) {
  if (PageStamps* stamps = changing_stamps(page_id)) stamps->checksum_field = checksum_field;
}

void StampSummary::note_end(uint64_t page_id, uint64_t before, uint64_t after) {
  PageStamps* stamps = changing_stamps(page_id);
  if (stamps == nullptr || before == after) return;
  // Equal stamps change nothing beyond the dropped column. Only a first ending, 0 to nonzero, can
  // be folded in; the checksum field stays as recorded, matching stamp_row_envelope, which leaves
  // the checksum alone.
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
