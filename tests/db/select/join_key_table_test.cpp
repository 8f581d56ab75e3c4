#include "db/select/join_key_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/select/select_fixture.h"

namespace zq {
namespace {

using testing::B;
using testing::D;
using testing::I;
using testing::N;
using testing::T;

// Keys that join get one id and keys that don't get different ids, exactly as the ordered
// comparison of join keys says, across Int/Decimal twins, texts against blobs of the same
// bytes, and enough keys to make the table grow several times.
TEST(JoinKeyTable, IdsFollowJoinKeyEquality) {
  std::vector<Value> keys = {
      I(1),         D(1000000),   D(1000001),  I(-1),      D(-1000000),
      T("1"),       B({'1'}),     T(""),       B({}),      T("a long text beyond sixteen bytes"),
      I(INT64_MIN), I(INT64_MAX), D(kI128Max), D(kI128Min)};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 400);
  for (int i = 0; i < 3000; ++i) {
    const int n = pick(random);
    keys.push_back(n % 3 == 0   ? D(static_cast<i128>(n) * 1000000)
                   : n % 3 == 1 ? I(n)
                                : T("k" + std::to_string(n)));
  }
  JoinKeyTable table;
  std::vector<size_t> ids;
  for (const Value& key : keys) ids.push_back(table.insert(key).first);
  for (size_t a = 0; a < keys.size(); a += 7) {
    for (size_t b = 0; b < keys.size(); ++b) {
      ASSERT_EQ(ids[a] == ids[b], compare_join_keys(keys[a], keys[b]) == 0)
          << format_value_debug(keys[a]) << " vs " << format_value_debug(keys[b]);
    }
    ASSERT_EQ(table.find(keys[a]), ids[a]);
  }
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(table.find(keys[i]), ids[i]);
  EXPECT_FALSE(table.find(N()).has_value());
  EXPECT_FALSE(table.find(I(100000)).has_value());
  EXPECT_FALSE(table.find(B({'k', '3'})).has_value());
  // Ids are dense, in the order keys were first added.
  const std::vector<Value> stored = table.take_keys();
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(compare_join_keys(stored[ids[i]], keys[i]) == 0);
}

}  // namespace
}  // namespace zq
