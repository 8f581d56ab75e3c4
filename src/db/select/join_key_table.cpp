/*
 * Implements join-key equality and a table of distinct keys that uses open addressing. Numbers
 * rank, compare and hash by their count of millionths, so Int and Decimal keys of equal value
 * meet; texts and blobs hash their bytes with different seeds. JoinKeyTable stores keys in a
 * vector indexed by id, next to a power-of-two slot array with linear probing. Because insert
 * grows the table before it passes half full, a probe always reaches an empty slot.
 */
#include "db/select/join_key_table.h"

#include <functional>
#include <string_view>

#include "base/fault.h"
#include "base/hash.h"

namespace zq {
namespace {

// Int and Decimal share one rank, so between them value decides and not kind.
int join_key_rank(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return 0;
    case ValueKind::Int:
    case ValueKind::Decimal:
      return 1;
    case ValueKind::Text:
      return 2;
    case ValueKind::Blob:
      return 3;
  }
  return 4;
}

i128 join_key_millionths(const Value& v) {
  // Widening to i128 before the multiplication keeps even the int64 extremes from overflowing.
  return v.is_int() ? static_cast<i128>(v.as_int()) * kMillionths : v.as_decimal();
}

uint64_t hash_bytes(const void* data, size_t size, uint64_t seed) {
  const std::string_view bytes(static_cast<const char*>(data), size);
  return mix64(std::hash<std::string_view>{}(bytes) ^ seed);
}

// The hash of a number by its count of millionths, so that Int k and Decimal k x 10^6 meet.
uint64_t hash_millionths(i128 millionths) {
  // The signed count is taken as two's complement and split into two halves; both halves feed the
  // hash.
  const u128 m = static_cast<u128>(millionths);
  return mix64(static_cast<uint64_t>(m) ^ mix64(static_cast<uint64_t>(m >> 64) + 1));
}

}  // namespace

std::strong_ordering compare_join_keys(const Value& a, const Value& b) {
  // Scaling preserves order, so two Ints compare directly without the i128 conversion.
  if (a.is_int() && b.is_int()) return a.as_int() <=> b.as_int();
  const int rank_a = join_key_rank(a);
  const int rank_b = join_key_rank(b);
  if (rank_a != rank_b) return rank_a <=> rank_b;
  // Int 2 and Decimal 2000000 both give 2000000 millionths, so they compare equal.
  if (rank_a == 1) return join_key_millionths(a) <=> join_key_millionths(b);
  return a <=> b;
}

Value normalize_join_key(const Value& v) {
  // Int 5 becomes Decimal 5000000, so probe keys and stored keys share one form.
  return v.is_int() ? Value::decimal(static_cast<i128>(v.as_int()) * kMillionths) : v;
}

uint64_t join_key_hash(const Value& key) {
  // Int keys first: they are the usual join key.
  if (key.is_int()) return hash_millionths(static_cast<i128>(key.as_int()) * kMillionths);
  switch (key.kind()) {
    case ValueKind::Int:
    case ValueKind::Decimal:
      return hash_millionths(join_key_millionths(key));
    case ValueKind::Text:
      return hash_bytes(key.as_text().data(), key.as_text().size(), 2);
    case ValueKind::Blob:
      return hash_bytes(key.as_blob().data(), key.as_blob().size(), 3);
    case ValueKind::Null:
      break;
  }
  return 0;
}

// Probes linearly from the masked hash. It stops at an equal key or at the first empty slot.
// REQUIRES: slots_ is not empty.
size_t JoinKeyTable::probe(const Value& key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) return i;
    // The stored full hash rejects most unequal keys before the costlier comparison.
    if (slot.hash != hash) continue;
    if (slot.is_int && key.is_int()) {
      if (slot.int_key == key.as_int()) return i;
    } else if (compare_join_keys(keys_[slot.id_plus_one - 1], key) == 0) {
      return i;
    }
  }
}

// Doubles the slot array, starting at 16, and re-places each occupied slot by its stored hash. Ids
// are unchanged, so ids already given out stay valid.
void JoinKeyTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id_plus_one == 0) continue;
    size_t i = static_cast<size_t>(slot.hash) & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::pair<size_t, bool> JoinKeyTable::insert(const Value& key) {
  ZQ_INVARIANT(!key.is_null(), "a join key table never holds Null");
  // With 8 keys in 16 slots, a 9th key gives (8+1)*2 = 18 > 16, and the table grows to 32.
  if ((keys_.size() + 1) * 2 > slots_.size()) grow();
  const uint64_t hash = join_key_hash(key);
  Slot& slot = slots_[probe(key, hash)];
  // An equal key is present, for example Decimal 3000000 after Int 3, so the existing id is
  // returned with false.
  if (slot.id_plus_one != 0) return {slot.id_plus_one - 1, false};
  keys_.push_back(key);
  // The id stored plus one keeps 0 free as the empty marker.
  slot = Slot{hash, keys_.size(), key.is_int() ? key.as_int() : 0, key.is_int()};
  return {keys_.size() - 1, true};
}

std::optional<size_t> JoinKeyTable::find(const Value& key) const {
  if (slots_.empty()) return std::nullopt;
  // An Int key that meets a Decimal slot is still compared by value through compare_join_keys.
  if (key.is_int()) {
    // The usual probe, an Int key among Int keys, decided in the slots alone.
    const int64_t k = key.as_int();
    const uint64_t hash = hash_millionths(static_cast<i128>(k) * kMillionths);
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id_plus_one == 0) return std::nullopt;
      if (slot.hash != hash) continue;
      if (slot.is_int ? slot.int_key == k
                      : compare_join_keys(keys_[slot.id_plus_one - 1], key) == 0) {
        return slot.id_plus_one - 1;
      }
    }
  }
  if (key.is_null()) return std::nullopt;
  const Slot& slot = slots_[probe(key, join_key_hash(key))];
  if (slot.id_plus_one == 0) return std::nullopt;
  return slot.id_plus_one - 1;
}

std::vector<Value> JoinKeyTable::take_keys() {
  // Both containers end empty, so the slots never point at keys that were taken.
  slots_.clear();
  std::vector<Value> keys = std::move(keys_);
  keys_.clear();
  return keys;
}

}  // namespace zq
