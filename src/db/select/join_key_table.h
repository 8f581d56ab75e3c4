// JoinKeyTable: a hash table of distinct join keys, giving each key a dense id in insertion
// order. It finds a key by the equality of join keys (Int k equal to Decimal k x 10^6, texts and
// blobs by bytes within their own variant), so a joined row finds its key's entry without a
// search through ordered keys, and the distinct probe keys are found in one pass.
//
// Owns copies of its keys. Never holds Null (Null is no join key). Allocates only when it
// grows (and for the copy of a new text or blob key), never per lookup.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "storage/value.h"

namespace zq {

class JoinKeyTable {
 public:
  // Adds `key` unless an equal key is present; returns its id and whether it was added.
  // REQUIRES: the key is not Null.
  std::pair<size_t, bool> insert(const Value& key);
  // The id of the key equal to `key`; none for Null or an absent key.
  std::optional<size_t> find(const Value& key) const;

  size_t size() const { return keys_.size(); }
  // The keys by id (insertion order); the table is left empty.
  std::vector<Value> take_keys();

 private:
  // An Int key is also held in its slot, so that finding an Int key among Ints reads no key
  // from the list (one cache line per lookup instead of two on a large table).
  struct Slot {
    uint64_t hash = 0;
    size_t id_plus_one = 0;  // 0: empty
    int64_t int_key = 0;     // the key when `is_int`
    bool is_int = false;
  };
  void grow();
  size_t probe(const Value& key, uint64_t hash) const;  // the slot holding it, else the empty one

  std::vector<Value> keys_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
};

// The normalised key of a non-NULL join value: Int k becomes the Decimal k x 10^6.
Value normalize_join_key(const Value& v);

// The hash of a non-NULL join key, equal for keys that join.
uint64_t join_key_hash(const Value& key);

// The order of join keys: Null < numbers < Text < Blob, numbers by value (an Int k as the
// Decimal k x 10^6), texts and blobs in storage order.
std::strong_ordering compare_join_keys(const Value& a, const Value& b);

}  // namespace zq
