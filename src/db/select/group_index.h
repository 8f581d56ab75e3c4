// GroupIndex: a hash index over the groups of an ordered group map, so a streaming grouped scan
// finds a row's group with one hash probe instead of a descent through the ordered map, whose
// every step compares a key. The ordered map still owns the groups and gives the output order;
// the index only holds iterators into it (a map keeps them valid across inserts and moves).
//
// Keys hash by variant and value, which is exactly what makes two keys equal in the storage
// order of group keys: Int 1 and Decimal 1.000000 hash apart and stay two groups. A probe
// compares the candidate's key with the row's values, so a hash collision never merges groups.
// Nothing here allocates per row: the index grows only when a group is added.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "db/select/grouping.h"
#include "storage/value.h"

namespace zq {

// A 64-bit hash of one value, equal for values equal in the storage order.
uint64_t hash_group_value(const Value& value);
// The hash of a row's GROUP BY values (a view) or of a stored key: the same for equal keys.
uint64_t hash_group_key(const GroupKeyView& view);
uint64_t hash_group_key(std::span<const Value> key);
// True when the key holds exactly the view's values, variant by variant.
bool group_key_equals(std::span<const Value> key, const GroupKeyView& view);

template <typename Group>
class GroupIndex {
 public:
  using Iterator = typename GroupMap<Group>::iterator;

  // The group holding the view's key, or `none` (the map's end) when there is none yet.
  Iterator find(const GroupKeyView& view, Iterator none) const {
    if (slots_.empty()) return none;
    const uint64_t hash = hash_group_key(view);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return none;
      if (slot.hash == hash && group_key_equals(slot.group->first, view)) return slot.group;
    }
  }

  // Indexes a group just added to the map.
  void add(Iterator group) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(hash_group_key(group->first), group);
    ++count_;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    Iterator group{};
    bool used = false;
  };

  void place(uint64_t hash, Iterator group) {
    size_t i = hash & mask_;
    while (slots_[i].used) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, group, true};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.used) place(slot.hash, slot.group);
    }
  }

  std::vector<Slot> slots_;  // open addressing, linear probing; size a power of two
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace zq
