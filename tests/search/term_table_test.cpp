#include "search/term_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zq {
namespace {

// Slots whose hashes share a handful of home cells (some at the table's end, so clusters wrap
// around), inserted and erased in random order: every remaining slot must stay reachable and no
// erased one may be found.
TEST(TermTable, EraseKeepsCollidingEntriesReachable) {
  TermTable table;
  std::mt19937 rng(5);
  const uint64_t homes[] = {0, 1, 2, 61, 62, 63, 127, 126, 255, 1023};
  std::vector<uint64_t> hash_of(600);
  std::vector<bool> present(hash_of.size(), false);
  for (size_t slot = 0; slot < hash_of.size(); ++slot) {
    // Same low bits, different high bits: equal homes, unequal hashes.
    hash_of[slot] = homes[rng() % 10] | (uint64_t{slot} << 40);
  }
  auto find = [&](uint32_t slot) {
    return table.find(hash_of[slot], [&](uint32_t candidate) { return candidate == slot; });
  };
  for (int round = 0; round < 6; ++round) {
    for (uint32_t slot = 0; slot < hash_of.size(); ++slot) {
      if (!present[slot] && rng() % 2) {
        table.insert(hash_of[slot], slot);
        present[slot] = true;
      }
    }
    for (uint32_t slot = 0; slot < hash_of.size(); ++slot) {
      if (present[slot] && rng() % 3 == 0) {
        table.erase(hash_of[slot], slot);
        present[slot] = false;
      }
    }
    size_t count = 0;
    for (uint32_t slot = 0; slot < hash_of.size(); ++slot) {
      EXPECT_EQ(find(slot), present[slot] ? slot : TermTable::kNone) << slot;
      count += present[slot];
    }
    EXPECT_EQ(table.size(), count);
  }
}

TEST(TermTable, TermHashAndComparisonCoverEveryByte) {
  // Texts of every short length differing in a single byte at each position.
  for (size_t length = 1; length <= 20; ++length) {
    const std::string base(length, 'm');
    for (size_t at = 0; at < length; ++at) {
      std::string other = base;
      other[at] = 'n';
      EXPECT_NE(hash_term(base), hash_term(other)) << length << " " << at;
      EXPECT_FALSE(same_term_bytes(base, other)) << length << " " << at;
    }
    EXPECT_TRUE(same_term_bytes(base, std::string(length, 'm')));
    EXPECT_FALSE(same_term_bytes(base, base + "m"));
  }
  EXPECT_TRUE(same_term_bytes("", ""));
}

}  // namespace
}  // namespace zq
