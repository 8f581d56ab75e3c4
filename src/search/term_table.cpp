/*
 * Implements the vocabulary hash. hash_term mixes a term's bytes with a random per-process seed,
 * and same_term_bytes compares two terms through fixed-width loads. TermTable keeps (hash, slot)
 * cells in a power-of-two array with linear probing. insert grows the array before it passes half
 * full, so every probe meets an empty cell. erase closes its hole by shifting later entries back,
 * so find, which stops at the first empty cell, still reaches every entry.
 */
#include "search/term_table.h"

#include <cstring>

#include "base/fault.h"
#include "platform/random.h"

namespace zq {
namespace {

// The seed is computed once, on the first call; a failing random source is an invariant fault, not
// a returned error.
uint64_t process_seed() {
  static const uint64_t seed = [] {
    uint8_t bytes[8];
    const Status filled = fill_random(bytes);
    ZQ_INVARIANT(filled.has_value(), "the random source gives the term hash seed");
    uint64_t v;
    std::memcpy(&v, bytes, sizeof(v));
    return v;
  }();
  return seed;
}

// Spreads high input bits into the low bits that the table's mask keeps.
uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

uint64_t hash_term(std::string_view term) {
  const char* p = term.data();
  const size_t n = term.size();
  static const uint64_t seed = process_seed();
  // Folding in the length separates terms whose overlapping loads would otherwise read the same
  // bytes.
  uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ull);
  // Fixed-size loads only (overlapping at the end), so nothing here calls into the C library.
  if (n >= 8) {
    size_t i = 0;
    // The loop stops while at least one byte remains, so the final load at n - 8 always runs. For
    // example, n = 12 loads bytes 0..7 and then 4..11.
    for (; i + 8 < n; i += 8) {
      h = (h ^ load64(p + i)) * 0xA0761D6478BD642Full;
      h ^= h >> 29;
    }
    h = (h ^ load64(p + n - 8)) * 0xE7037ED1A0B428DBull;
  } else if (n >= 4) {
    // For 4 to 7 bytes the two four-byte loads overlap. For example, n = 5 reads bytes 0..3 and
    // 1..4.
    const uint64_t w = (uint64_t{load32(p)} << 32) | load32(p + n - 4);
    h = (h ^ w) * 0xE7037ED1A0B428DBull;
  } else if (n > 0) {
    const auto b = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    // For 1 to 3 bytes, the first, middle and last bytes cover them all; with n = 1, all three are
    // byte 0.
    const uint64_t w = (b(0) << 16) | (b(n / 2) << 8) | b(n - 1);
    h = (h ^ w) * 0xE7037ED1A0B428DBull;
  }
  return mix(h);
}

bool same_term_bytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (load64(p + i) != load64(q + i)) return false;
    }
    return load64(p + n - 8) == load64(q + n - 8);
  }
  // This uses the same overlapping pair of loads as hash_term for 4 to 7 bytes.
  if (n >= 4) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

void TermTable::insert(uint64_t hash, uint32_t slot) {
  // This keeps the load at most one half. An empty table grows to 64 cells; with 32 entries in 64
  // cells, the next insert doubles the table to 128.
  if ((size_ + 1) * 2 > cells_.size()) grow();
  size_t i = hash & mask_;
  while (cells_[i].slot != kNone) i = (i + 1) & mask_;
  cells_[i] = Cell{hash, slot};
  ++size_;
}

void TermTable::erase(uint64_t hash, uint32_t slot) {
  size_t i = hash & mask_;
  while (cells_[i].slot != slot) {
    ZQ_INVARIANT(cells_[i].slot != kNone, "an erased term is in the table");
    i = (i + 1) & mask_;
  }
  // Shift back every following entry of the cluster that the hole would cut off from its home.
  size_t hole = i;
  for (size_t j = (i + 1) & mask_; cells_[j].slot != kNone; j = (j + 1) & mask_) {
    const size_t home = cells_[j].hash & mask_;
    // The entry may move into the hole when its home does not lie after the hole on its way.
    const bool reachable = ((j - home) & mask_) >= ((j - hole) & mask_);
    if (reachable) {
      cells_[hole] = cells_[j];
      hole = j;
    }
  }
  // The last vacated cell becomes empty, which ends the cluster where it should now end.
  cells_[hole] = Cell{};
  --size_;
}

void TermTable::grow() {
  std::vector<Cell> old = std::move(cells_);
  // The capacity starts at 64 and doubles, so it stays a power of two and mask_ = capacity - 1
  // selects the home cell.
  const size_t capacity = old.empty() ? 64 : old.size() * 2;
  cells_.assign(capacity, Cell{});
  mask_ = capacity - 1;
  for (const Cell& cell : old) {
    if (cell.slot == kNone) continue;
    // Cells are re-placed by their stored hash with no text rehashed; no equality check is needed
    // because the old cells were already distinct.
    size_t i = cell.hash & mask_;
    while (cells_[i].slot != kNone) i = (i + 1) & mask_;
    cells_[i] = cell;
  }
}

}  // namespace zq
