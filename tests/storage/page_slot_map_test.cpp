#include "storage/page_slot_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace zq {
namespace {

// Inserts and erases at random against a reference map. Ids that differ only in their high
// bits, or only in their low bits, collide in long probe runs, which is where deletion has to
// shift later members back correctly.
TEST(PageSlotMap, AgreesWithAReferenceMapThroughInsertsAndErases) {
  for (int shift : {0, 20, 40}) {
    std::mt19937_64 random(42 + shift);
    std::vector<uint64_t> id_of_slot;
    std::vector<uint32_t> free_slots;
    std::unordered_map<uint64_t, uint32_t> reference;
    PageSlotMap map;
    auto id_of = [&](uint32_t slot) { return id_of_slot[slot]; };

    for (int step = 0; step < 20000; ++step) {
      const uint64_t id = (random() % 512) << shift;
      const auto it = reference.find(id);
      if (it == reference.end()) {
        uint32_t slot;
        if (!free_slots.empty()) {
          slot = free_slots.back();
          free_slots.pop_back();
        } else {
          slot = static_cast<uint32_t>(id_of_slot.size());
          id_of_slot.emplace_back();
        }
        id_of_slot[slot] = id;
        map.insert(slot, id_of);
        reference.emplace(id, slot);
      } else {
        map.erase(id, id_of);
        free_slots.push_back(it->second);
        reference.erase(it);
      }
      ASSERT_EQ(map.size(), reference.size());
      if (step % 97 == 0) {
        for (uint64_t probe = 0; probe < 512; ++probe) {
          const auto ref = reference.find(probe << shift);
          const uint32_t expected = ref == reference.end() ? PageSlotMap::kNone : ref->second;
          ASSERT_EQ(map.find(probe << shift, id_of), expected) << "step " << step;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zq
