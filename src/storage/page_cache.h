// PageCache: the write-back cache of 4096-byte pages in front of a database's PageStore, and
// the only reader and writer of the store during normal work.
//
// A page is read from the store once, its checksum verified, and it stays resident until it is
// the least recently used page and room is needed. A page the store trusts (stamped by this
// cache or verified by it since the store last took the bytes from elsewhere) is copied in
// without being verified again. Changed pages stay dirty in the cache and
// reach the store when they are evicted or flushed (publish), each stamped with its checksum
// first. Recency: an insertion, a visit (with_page) or a put that changes a page makes it the
// most recently used; a plain load_page hit and a peek_page do not.
//
// Owns the store, the resident pages (in fixed slots that are reused, so a steady cache
// allocates nothing; a clean page the store trusts is read where the store keeps it, lent, and
// copied into its slot only when a step asks to change it) and the LRU order (a doubly linked list
// through the slots; the victim is its tail, no scan). Never drops a dirty page it could not write:
// a failed write-back leaves the page resident and dirty and returns the store's error. Used by one
// caller at a time; a step run by with_page must not reach the cache again (an internal fault).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/exclusive.h"
#include "base/movable_flag.h"
#include "storage/page.h"
#include "storage/page_blocks.h"
#include "storage/page_slot_map.h"
#include "storage/page_store.h"

namespace zq {

// Every database's cache holds this many pages (16 MiB of page buffers).
inline constexpr uint64_t kPageCacheCapacity = 4096;

class PageCache;

// A resident page handed to a with_page step. Reading leaves the page clean; asking for
// mutable bytes marks it dirty.
class CachedPage {
 public:
  uint64_t id() const;
  PageView bytes() const;
  PageSpan mutable_bytes();

 private:
  friend class PageCache;
  CachedPage(PageCache& cache, uint32_t slot) : cache_(cache), slot_(slot) {}
  PageCache& cache_;
  uint32_t slot_;
};

class PageCache {
 public:
  // A capacity of 0 behaves as 1.
  PageCache(PageStore store, uint64_t capacity);
  PageCache(PageCache&&) = default;
  PageCache& operator=(PageCache&&) = default;

  // A new page id from the store (ReadOnly on a Production store). The page is not cached;
  // its first contents arrive through put_page.
  Result<uint64_t> allocate_page_id();

  // Makes the page resident: read from the store, checksum verified (Corruption "page {} checksum
  // mismatch (...)", the page is then not cached), room made by eviction. A hit changes
  // nothing, not even recency.
  Status load_page(uint64_t id);

  // Loads the page, makes it the most recently used and runs `step(CachedPage&)`, returning
  // what the step returns (a Result or Status). The step must not use the cache.
  template <typename Step>
  auto with_page(uint64_t id, Step&& step) -> std::invoke_result_t<Step, CachedPage&> {
    ExclusiveUse use(busy_, "page cache");
    Result<uint32_t> slot = touch(id);
    if (!slot) return fail(std::move(slot).error());
    CachedPage page(*this, *slot);
    return std::forward<Step>(step)(page);
  }

  // Runs `step(PageView)` on the page's current bytes, returning what it returns, without
  // changing what is resident or the recency order where it can: a resident page is read in its
  // slot, a page the store trusts (see above) where the store keeps it. Any other page is
  // loaded as with_page loads it (read, checksum verified, made resident) and then read.
  // The step must not use the cache.
  template <typename Step>
  auto peek_page(uint64_t id, Step&& step) -> std::invoke_result_t<Step, PageView> {
    ExclusiveUse use(busy_, "page cache");
    if (const uint32_t slot = find(id); slot != kNil) {
      return std::forward<Step>(step)(view_at(slot));
    }
    if (const std::optional<PageView> trusted = store_.trusted_page(id)) {
      return std::forward<Step>(step)(*trusted);
    }
    Result<uint32_t> slot = touch(id);
    if (!slot) return fail(std::move(slot).error());
    return std::forward<Step>(step)(view_at(*slot));
  }

  // Hands a complete new page image to the cache, resident and dirty afterwards, unless the
  // cached page is clean and equal to it once stamped (then nothing changes). A new page may
  // need room: a failed eviction is returned and the page is not taken.
  Status put_page(uint64_t id, PageView page);
  // put_page for a page its writer is done with (a table's tail once a new tail follows it).
  // A Memory store takes such a page at once, stamped and trusted, when the cache holds no copy
  // of it: the cache then fills no slot with it and never copies it again, where a write-back
  // would have written the same bytes later. Any other page or store goes through put_page.
  // Stamps `page` in the first case.
  Status put_finished_page(uint64_t id, PageSpan page);

  // Stamps and writes every dirty page, in runs of consecutive ids (one store call per run,
  // ascending). A failed run is returned and every page stays dirty. Nothing is evicted.
  Status flush_dirty_pages();

  // Makes room for one more page: evicts least recently used pages, writing dirty ones back
  // first, while the cache is full. A failed write-back ends it with the store's error and the
  // page stays resident and dirty.
  Status evict_pages();

  // Overwrites every page buffer the cache holds, and a Memory store's pages, with zeros (a
  // decrypted database about to be released). The cache is unusable afterwards: it must only be
  // released.
  void wipe_page_buffers() noexcept;

  PageStore& store() { return store_; }
  const PageStore& store() const { return store_; }
  uint64_t capacity_pages() const { return capacity_; }
  uint64_t resident_pages() const { return map_.size(); }
  bool is_resident(uint64_t id) const;
  bool is_dirty(uint64_t id) const;

 private:
  friend class CachedPage;

  static constexpr uint32_t kNil = PageSlotMap::kNone;
  struct Slot {
    uint64_t id = 0;
    uint32_t newer = kNil;  // toward the most recently used end
    uint32_t older = kNil;  // toward the least recently used end
    bool dirty = false;
    // The store's bytes of a trusted page, read in place of the slot's buffer while the page is
    // clean and unchanged; null when the slot's buffer holds the page. The cache never writes a
    // lent page to the store, so the bytes stay as they were lent.
    const uint8_t* lent = nullptr;
  };

  uint32_t find(uint64_t id) const;
  Page& page_at(uint32_t slot) { return buffers_[slot]; }
  const Page& page_at(uint32_t slot) const { return buffers_[slot]; }
  PageView view_at(uint32_t slot) const;
  // Copies lent bytes into the slot's own buffer, which then holds the page.
  void own_bytes(uint32_t slot);
  void mark_dirty(uint32_t slot);

  Status load_unguarded(uint64_t id);
  Status evict_unguarded();
  Result<uint32_t> touch(uint64_t id);
  // Takes a free slot for `id` (resident afterwards, most recently used).
  // REQUIRES: the cache has room.
  uint32_t insert(uint64_t id, PageView page, bool dirty);
  // A clean page read where the store keeps it (see Slot::lent).
  uint32_t insert_lent(uint64_t id, PageView page);
  uint32_t take_slot(uint64_t id);
  void unlink(uint32_t slot);
  void link_newest(uint32_t slot);

  PageStore store_;
  uint64_t capacity_;
  std::vector<Slot> slots_;
  PageBlocks buffers_;  // one buffer a slot, in slot order
  std::vector<uint32_t> free_slots_;
  PageSlotMap map_;
  uint32_t newest_ = kNil;
  uint32_t oldest_ = kNil;
  uint64_t dirty_count_ = 0;
  MovableExclusiveFlag busy_;
};

}  // namespace zq
