// The node arena against plain bookkeeping: blocks of mixed sizes and alignments, enough of them
// to pass from heap chunks to huge-page regions, each keeping its own bytes, aligned as asked,
// and staying in place when the arena is moved.
#include "storage/node_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace zq {
namespace {

struct Placed {
  uint8_t* at;
  size_t bytes;
  uint8_t fill;
};

void expect_intact(const std::vector<Placed>& placed) {
  for (const Placed& p : placed) {
    for (size_t i = 0; i < p.bytes; ++i) ASSERT_EQ(p.at[i], p.fill);
  }
}

TEST(NodeArena, BlocksKeepTheirBytesAndAlignmentAcrossChunksAndMoves) {
  std::mt19937_64 rng(5);
  NodeArena arena;
  std::vector<Placed> placed;
  size_t total = 0;
  while (total < (size_t{6} << 20)) {
    const size_t bytes = 1 + rng() % 4000;
    const size_t align = size_t{1} << (rng() % 5);  // 1 to 16
    auto* at = static_cast<uint8_t*>(arena.allocate(bytes, align));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % align, 0u);
    const auto fill = static_cast<uint8_t>(placed.size() * 13 + 1);
    std::memset(at, fill, bytes);
    placed.push_back({at, bytes, fill});
    total += bytes;
  }
  expect_intact(placed);

  NodeArena moved = std::move(arena);
  expect_intact(placed);
  auto* more = static_cast<uint8_t*>(moved.allocate(64, 8));
  std::memset(more, 0xEE, 64);
  placed.push_back({more, 64, 0xEE});
  expect_intact(placed);

  // The moved-from arena starts over; assigning over it gives its chunks back first.
  auto* fresh = static_cast<uint8_t*>(arena.allocate(100, 8));
  std::memset(fresh, 0x11, 100);
  arena = std::move(moved);
  expect_intact(placed);
}

}  // namespace
}  // namespace zq
