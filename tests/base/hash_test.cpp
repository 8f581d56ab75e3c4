#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/hash.h"

namespace zq {
namespace {

// Input of `n` bytes following the pattern of the reference test vectors: byte i is i % 251.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

// The digest the independent `b3sum` tool computes for the same bytes.
std::string b3sum_hex(const std::vector<uint8_t>& data) {
  char path[] = "/tmp/zq_hash_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  std::string cmd = std::string("b3sum --no-names ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128] = {};
  std::string out = p && fgets(buf, sizeof(buf), p) ? std::string(buf, 64) : std::string();
  if (p) pclose(p);
  std::remove(path);
  return out;
}

TEST(Blake3, MatchesIndependentToolAcrossChunkBoundaries) {
  // Chunks are 1024 bytes and blocks 64: probe either side of both, and a multi-chunk tree.
  for (size_t n : {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 4096, 8193, 102400}) {
    auto data = pattern(n);
    std::string expected = b3sum_hex(data);
    ASSERT_EQ(expected.size(), 64u) << "b3sum did not answer";
    EXPECT_EQ(to_hex(blake3(data)), expected) << n;
    // Fed in uneven pieces, the incremental hasher agrees.
    Blake3Hasher h;
    for (size_t at = 0; at < n; at += 777) {
      h.update(std::span<const uint8_t>(data).subspan(at, std::min<size_t>(777, n - at)));
    }
    EXPECT_EQ(to_hex(h.finalize()), expected) << n;
  }
}

TEST(Blake3, HexRoundTrip) {
  Digest d = blake3(std::string_view("abc"));
  auto back = digest_from_hex(to_hex(d));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);
  EXPECT_FALSE(digest_from_hex("zz").has_value());
  EXPECT_FALSE(digest_from_hex(std::string(64, 'g')).has_value());
}

}  // namespace
}  // namespace zq
