#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

namespace zq {
namespace {

TEST(Random, FillsTheWholeBufferWithFreshBytes) {
  std::vector<uint8_t> a(1 << 20), b(1 << 20);  // larger than one getrandom call may return
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  EXPECT_NE(a, b);
  // A buffer left partly unfilled would keep a long run of zeros at its end.
  EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), [](uint8_t x) { return x == 0; }));
}

TEST(Random, AlphanumericNamesUseOnlyDigitsAndLetters) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    Result<std::string> name = random_alphanumeric(6);
    ASSERT_TRUE(name);
    ASSERT_EQ(name->size(), 6u);
    for (char c : *name) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
      seen.insert(c);
    }
  }
  EXPECT_GT(seen.size(), 40u);  // 1200 draws over 62 characters reach most of them
}

}  // namespace
}  // namespace zq
