// TermTable: the vocabulary's hash index, from a term's bytes to its slot in the corpus's term
// array.
//
// Open addressing with linear probing over slot numbers; the table stores no text of its own and
// asks its owner for a slot's bytes and hash, so a term is kept once. Removal shifts the
// following entries back (no tombstones), so lookups stay short after many removals. The hash
// is seeded once per process from the operating system's random source, so texts chosen to
// collide cannot be prepared in advance.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zq {

// A 64-bit hash of a term under the process's seed.
uint64_t hash_term(std::string_view term);
// Whether two terms have the same bytes (a comparison tuned for short texts).
bool same_term_bytes(std::string_view a, std::string_view b);

class TermTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Finds the slot whose term equals `term`; `same(slot)` compares a candidate's bytes with the
  // term (called only for slots stored under the same hash).
  template <typename Same>
  uint32_t find(uint64_t hash, Same&& same) const {
    if (cells_.empty()) return kNone;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Cell& cell = cells_[i];
      if (cell.slot == kNone) return kNone;
      if (cell.hash == hash && same(cell.slot)) return cell.slot;
    }
  }
  // REQUIRES: no slot with an equal term is stored.
  void insert(uint64_t hash, uint32_t slot);
  // REQUIRES: `slot` is stored under `hash`.
  void erase(uint64_t hash, uint32_t slot);
  size_t size() const { return size_; }

 private:
  struct Cell {
    uint64_t hash = 0;
    uint32_t slot = kNone;
  };
  void grow();

  std::vector<Cell> cells_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace zq
