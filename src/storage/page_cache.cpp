/*
 * Keeps at most capacity pages resident in slots whose buffers live in a PageBlocks, found through
 * an id map and ordered in a doubly linked recency list from newest_ to oldest_. A slot either
 * owns its bytes in its buffer or reads bytes lent by the store until a write makes it copy them.
 * Loads and puts evict from the oldest end before inserting, writing a dirty victim back first.
 * flush_dirty_pages writes the dirty pages in runs of consecutive ids. Entry points take busy_ and
 * call the unguarded helpers rather than each other; put_finished_page releases its hold before
 * calling put_page.
 */
#include "storage/page_cache.h"

#include <algorithm>

#include "base/fault.h"
#include "base/wipe.h"

namespace zq {

// ---- CachedPage ---------------------------------------------------------------------------

uint64_t CachedPage::id() const {
  return cache_.slots_[slot_].id;
}

PageView CachedPage::bytes() const {
  return cache_.view_at(slot_);
}

PageSpan CachedPage::mutable_bytes() {
  // Lent bytes are copied into the slot's buffer first, so the write never reaches the store's
  // copy; marking dirty gets the change written back at eviction or flush.
  cache_.own_bytes(slot_);
  cache_.mark_dirty(slot_);
  return cache_.page_at(slot_);
}

// ---- PageCache ----------------------------------------------------------------------------

PageCache::PageCache(PageStore store, uint64_t capacity)
    : store_(std::move(store)), capacity_(std::max<uint64_t>(capacity, 1)) {}

uint32_t PageCache::find(uint64_t id) const {
  // The map holds slots only; the lambda supplies each slot's id for comparison.
  return map_.find(id, [this](uint32_t slot) { return slots_[slot].id; });
}

bool PageCache::is_resident(uint64_t id) const {
  return find(id) != kNil;
}

bool PageCache::is_dirty(uint64_t id) const {
  const uint32_t slot = find(id);
  return slot != kNil && slots_[slot].dirty;
}

PageView PageCache::view_at(uint32_t slot) const {
  const uint8_t* lent = slots_[slot].lent;
  return lent != nullptr ? PageView(lent, kPageSize) : PageView(page_at(slot));
}

void PageCache::own_bytes(uint32_t slot) {
  Slot& s = slots_[slot];
  // A slot that already owns its bytes keeps them, so repeated writes copy only once.
  if (s.lent == nullptr) return;
  std::copy(s.lent, s.lent + kPageSize, page_at(slot).begin());
  s.lent = nullptr;
}

void PageCache::mark_dirty(uint32_t slot) {
  if (!slots_[slot].dirty) {
    slots_[slot].dirty = true;
    ++dirty_count_;
  }
}

void PageCache::unlink(uint32_t slot) {
  Slot& s = slots_[slot];
  // A slot with no newer neighbour is the head, so the head moves to the next older slot; the tail
  // is handled the same way.
  if (s.newer != kNil)
    slots_[s.newer].older = s.older;
  else
    newest_ = s.older;
  if (s.older != kNil)
    slots_[s.older].newer = s.newer;
  else
    oldest_ = s.newer;
  s.newer = kNil;
  s.older = kNil;
}

void PageCache::link_newest(uint32_t slot) {
  Slot& s = slots_[slot];
  s.newer = kNil;
  s.older = newest_;
  if (newest_ != kNil) slots_[newest_].newer = slot;
  newest_ = slot;
  // An empty list gets the slot as both head and tail.
  if (oldest_ == kNil) oldest_ = slot;
}

uint32_t PageCache::insert(uint64_t id, PageView page, bool dirty) {
  // A page loaded from the store is inserted clean, while put_page inserts it dirty.
  const uint32_t slot = take_slot(id);
  std::copy(page.begin(), page.end(), page_at(slot).begin());
  if (dirty) mark_dirty(slot);
  return slot;
}

uint32_t PageCache::insert_lent(uint64_t id, PageView page) {
  const uint32_t slot = take_slot(id);
  // The slot reads the store's bytes in place until own_bytes or put_page drops the pointer.
  slots_[slot].lent = page.data();
  return slot;
}

uint32_t PageCache::take_slot(uint64_t id) {
  uint32_t slot;
  // Reuses an evicted slot when one is free; otherwise the slot table and the buffers grow
  // together, one entry each.
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    ZQ_INVARIANT(slots_.size() < kNil, "page cache slot count within u32");
    slot = static_cast<uint32_t>(slots_.size());
    buffers_.append();
    slots_.emplace_back();
  }
  // Clears whatever the previous occupant left, then registers the id and makes the slot newest.
  // Callers evict first to make room.
  slots_[slot].id = id;
  slots_[slot].dirty = false;
  slots_[slot].lent = nullptr;
  map_.insert(slot, [this](uint32_t s) { return slots_[s].id; });
  link_newest(slot);
  return slot;
}

Result<uint64_t> PageCache::allocate_page_id() {
  ExclusiveUse use(busy_, "page cache");
  return store_.allocate_page_id();
}

Status PageCache::load_page(uint64_t id) {
  ExclusiveUse use(busy_, "page cache");
  return load_unguarded(id);
}

Status PageCache::load_unguarded(uint64_t id) {
  // A resident page keeps its place in the recency list; touch is what moves it.
  if (find(id) != kNil) return ok();
  if (const std::optional<PageView> trusted = store_.trusted_page(id)) {
    // Bytes stamped here or verified since the store last took them from elsewhere: they
    // verify as they are, so the slot reads them where the store keeps them. The eviction
    // writes other pages only, which leaves the lent bytes in place.
    ZQ_TRY(evict_unguarded());
    insert_lent(id, *trusted);
    return ok();
  }
  // The page is read and verified before anything is evicted, so a failed read or checksum leaves
  // the cache as it was.
  Page page;
  ZQ_TRY(store_.read_page_into(id, page));
  ZQ_TRY(verify_page_checksum(id, page));
  store_.note_page_verified(id);
  ZQ_TRY(evict_unguarded());
  insert(id, page, false);
  return ok();
}

Result<uint32_t> PageCache::touch(uint64_t id) {
  // Loads if needed, then moves the slot to the newest end, so pages in use are evicted last.
  ZQ_TRY(load_unguarded(id));
  const uint32_t slot = find(id);
  ZQ_INVARIANT(slot != kNil, "a loaded page is resident");
  unlink(slot);
  link_newest(slot);
  return slot;
}

Status PageCache::evict_pages() {
  ExclusiveUse use(busy_, "page cache");
  return evict_unguarded();
}

Status PageCache::evict_unguarded() {
  // Evicts until there is room for one more page. With capacity 3 and 3 resident pages one victim
  // leaves; with 2 resident, none does.
  while (map_.size() >= capacity_ && map_.size() > 0) {
    const uint32_t victim = oldest_;
    Slot& s = slots_[victim];
    if (s.dirty) {
      // Written back before it leaves: if the write fails, the page stays resident and dirty.
      stamp_page_checksum(page_at(victim));
      ZQ_TRY(store_.write_stamped_page(s.id, page_at(victim)));
      s.dirty = false;
      --dirty_count_;
    }
    // The victim's slot, together with its buffer, goes on the free list for take_slot.
    map_.erase(s.id, [this](uint32_t slot) { return slots_[slot].id; });
    unlink(victim);
    free_slots_.push_back(victim);
  }
  return ok();
}

Status PageCache::put_page(uint64_t id, PageView page) {
  ExclusiveUse use(busy_, "page cache");
  const uint32_t slot = find(id);
  if (slot == kNil) {
    ZQ_TRY(evict_unguarded());
    insert(id, page, true);
    return ok();
  }
  Page& cached = page_at(slot);
  // A dirty page is simply overwritten and is stamped later, when it is written back.
  if (slots_[slot].dirty) {
    std::copy(page.begin(), page.end(), cached.begin());
  } else if (!same_outside_checksum(page, view_at(slot))) {
    // Changed: stamped like every dirty page when it is written back.
    slots_[slot].lent = nullptr;
    std::copy(page.begin(), page.end(), cached.begin());
    mark_dirty(slot);
  } else {
    // The new bytes match except in the checksum field. Stamping them and comparing with the held
    // copy decides whether even the stamp differs, for example when the held copy is still
    // unstamped (0).
    Page stamped;
    std::copy(page.begin(), page.end(), stamped.begin());
    stamp_page_checksum(stamped);
    const PageView current = view_at(slot);
    if (std::equal(stamped.begin(), stamped.end(), current.begin())) {
      return ok();  // unchanged: stays clean and keeps its place
    }
    // Only the stamp differs: the stamped bytes replace the held copy, which becomes dirty.
    slots_[slot].lent = nullptr;
    cached = stamped;
    mark_dirty(slot);
  }
  // Any change moves the page to the newest end.
  unlink(slot);
  link_newest(slot);
  return ok();
}

Status PageCache::put_finished_page(uint64_t id, PageSpan page) {
  {
    ExclusiveUse use(busy_, "page cache");
    // On the memory store, a page not in the cache goes to the store stamped without taking a
    // slot. The guard's scope ends before put_page takes busy_ again.
    if (store_.kind() == PageStoreKind::Memory && find(id) == kNil) {
      stamp_page_checksum(page);
      return store_.write_stamped_page(id, page);
    }
  }
  return put_page(id, page);
}

void PageCache::wipe_page_buffers() noexcept {
  // Wipes every buffer ever allocated, including those of free slots, and then the memory store's
  // pages when the store has them.
  for (uint64_t slot = 0; slot < buffers_.size(); ++slot) wipe_bytes(buffers_[slot]);
  if (MemoryStore* memory = store_.memory_store()) memory->wipe_pages();
}

Status PageCache::flush_dirty_pages() {
  ExclusiveUse use(busy_, "page cache");
  // A production store is left untouched here, as is a cache with no dirty pages.
  if (store_.kind() == PageStoreKind::Production || dirty_count_ == 0) return ok();

  std::vector<std::pair<uint64_t, uint32_t>> dirty;  // (page id, slot)
  dirty.reserve(dirty_count_);
  for (uint32_t slot = newest_; slot != kNil; slot = slots_[slot].older) {
    if (slots_[slot].dirty) dirty.emplace_back(slots_[slot].id, slot);
  }
  // Sorting by id groups consecutive pages. Dirty ids 7, 3, 4, 9, 8 become the runs 3-4 and 7-9,
  // each written with one call.
  std::sort(dirty.begin(), dirty.end());
  // Every page is stamped before any write, so each run hands the store stamped bytes.
  for (const auto& [id, slot] : dirty) stamp_page_checksum(page_at(slot));

  std::vector<PageView> run;
  size_t start = 0;
  while (start < dirty.size()) {
    size_t end = start + 1;
    while (end < dirty.size() && dirty[end].first == dirty[end - 1].first + 1) ++end;
    run.clear();
    for (size_t i = start; i < end; ++i) run.emplace_back(page_at(dirty[i].second));
    // A failed run leaves every page dirty, so the next flush writes all of them again.
    ZQ_TRY(store_.write_stamped_page_run(dirty[start].first, run));
    start = end;
  }
  // Dirty flags are cleared only once every run has been written.
  for (const auto& [id, slot] : dirty) slots_[slot].dirty = false;
  dirty_count_ = 0;
  return ok();
}

}  // namespace zq
