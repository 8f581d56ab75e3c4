// PageSlotMap: the page cache's lookup from page id to the slot that holds the page, an
// open-addressing hash table (linear probing, backward-shift deletion, Fibonacci hashing of
// the id) that allocates only when it grows, never per insertion.
//
// Owns its table of slot numbers; the ids live in the caller's slots and are read through the
// `id_of` function given to each call, so the table stores 4 bytes per position. Grows to keep
// at most half of its positions used. Not persisted: the hash may change freely.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "base/fault.h"

namespace zq {

class PageSlotMap {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // The slot holding `id`, or kNone.
  template <typename IdOf>
  uint32_t find(uint64_t id, const IdOf& id_of) const {
    if (count_ == 0) return kNone;
    for (size_t i = home(id);; i = (i + 1) & mask_) {
      const uint32_t slot = table_[i];
      if (slot == kNone) return kNone;
      if (id_of(slot) == id) return slot;
    }
  }

  // REQUIRES: `id` (= id_of(slot)) is not in the map.
  template <typename IdOf>
  void insert(uint32_t slot, const IdOf& id_of) {
    if ((count_ + 1) * 2 > table_.size()) grow(id_of);
    place(slot, id_of);
    ++count_;
  }

  // REQUIRES: `id` is in the map.
  template <typename IdOf>
  void erase(uint64_t id, const IdOf& id_of) {
    size_t hole = home(id);
    while (id_of(table_[hole]) != id) hole = (hole + 1) & mask_;
    // Shift later members of the probe run back over the hole, so that no probe stops early.
    for (size_t next = (hole + 1) & mask_; table_[next] != kNone; next = (next + 1) & mask_) {
      const size_t wanted = home(id_of(table_[next]));
      const bool can_move =
          hole <= next ? (wanted <= hole || wanted > next) : (wanted <= hole && wanted > next);
      if (can_move) {
        table_[hole] = table_[next];
        hole = next;
      }
    }
    table_[hole] = kNone;
    --count_;
  }

  size_t size() const { return count_; }

 private:
  size_t home(uint64_t id) const {
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  template <typename IdOf>
  void place(uint32_t slot, const IdOf& id_of) {
    size_t i = home(id_of(slot));
    while (table_[i] != kNone) i = (i + 1) & mask_;
    table_[i] = slot;
  }

  template <typename IdOf>
  void grow(const IdOf& id_of) {
    const size_t new_size = table_.empty() ? 16 : table_.size() * 2;
    ZQ_INVARIANT(new_size > table_.size(), "page slot map size overflow");
    std::vector<uint32_t> old = std::move(table_);
    table_.assign(new_size, kNone);
    mask_ = new_size - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(new_size));
    for (uint32_t slot : old) {
      if (slot != kNone) place(slot, id_of);
    }
  }

  std::vector<uint32_t> table_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

}  // namespace zq
