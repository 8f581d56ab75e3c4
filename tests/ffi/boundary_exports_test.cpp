// The exports for errors, memory and version, driven only through the public header and the
// shared library: the version text, per-thread last errors of threads that never failed, and
// the release of nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "zanquill.h"

namespace {

TEST(BoundaryExports, VersionIsOneStaticText) {
  const char* first = zq_version();
  const char* second = zq_version();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "2.3.0");
  EXPECT_EQ(first, second);
  EXPECT_EQ(zq_last_error(), nullptr);
}

TEST(BoundaryExports, ThreadsThatNeverFailedSeeNoLastError) {
  const char* seen_by_other = "unset";
  std::thread other([&] {
    seen_by_other = zq_last_error();
    zq_version();
  });
  other.join();
  EXPECT_EQ(seen_by_other, nullptr);
  EXPECT_EQ(zq_last_error(), nullptr);
}

TEST(BoundaryExports, FreeingNothingDoesNothing) {
  zq_string_free(nullptr);
  zq_bytes_free(nullptr, 0);
  zq_bytes_free(nullptr, 4096);
  uint8_t stack_byte = 7;
  zq_bytes_free(&stack_byte, 0);  // a zero length releases nothing
  EXPECT_EQ(stack_byte, 7);
  EXPECT_EQ(zq_last_error(), nullptr);
}

}  // namespace
