/*
 * Checks the fixed 24-byte file header of a .zqdb image and the offset rules built on it: encoding
 * and decoding of the header fields, the order in which header checks fail, how the pages end P
 * and manifest offset M must relate to the image length, and the bounds of the CAS pool and
 * optional index region between them. Each test passes hand-made values to one free checking
 * function and compares its error text, where "<ok>" stands for success.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/endian.h"
#include "db/image/image_layout.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using Bytes = std::vector<uint8_t>;

// Encodes a valid header from three fields, so cases can start from good bytes and then damage
// single bytes or pass bad values.
Bytes header_bytes(uint16_t version, uint64_t m, uint64_t p) {
  FileHeader h;
  h.format_version = version;
  h.manifest_offset = m;
  h.pages_end = p;
  const auto raw = encode_file_header(h);
  return Bytes(raw.begin(), raw.end());
}

TEST(ImageHeader, EncodesTheDocumentedBytesAndReadsThemBack) {
  // 4120 is 24 + 4096, the pages end one page after the 24-byte header.
  const Bytes bytes = header_bytes(3, 0x1020, 4120);
  EXPECT_EQ(bytes, (Bytes{'Z', 'Q', 'D', 'B', 3,    0,    0, 0, 0x20, 0x10, 0, 0,
                          0,   0,   0,   0,   0x18, 0x10, 0, 0, 0,    0,    0, 0}));
  const auto header = check_file_header(bytes);
  ASSERT_TRUE(header) << error_text(header);
  EXPECT_EQ(header->format_version, 3);
  EXPECT_EQ(header->manifest_offset, 0x1020u);
  EXPECT_EQ(header->pages_end, 4120u);
}

TEST(ImageHeader, ChecksRunInOrderWithTheirTexts) {
  // Only bytes 0 and 3 are changed, and the message lists all four found bytes, so a partial magic
  // match is still refused.
  Bytes wrong_magic = header_bytes(1, 24, 24);
  wrong_magic[0] = 'X';
  wrong_magic[3] = 0;
  // Version 8 is the highest this build reads, so this header fails only if the reserved byte 6
  // were checked, and the case expects success.
  Bytes reserved_set = header_bytes(8, 24, 24);
  reserved_set[6] = 0xFF;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  // The order of cases follows the order of checks: size before magic, magic before version, with
  // versions 0 and 9 both outside the accepted range.
  const Case cases[] = {
      {"23 bytes", Bytes(23, 0), "buffer too small: needed 24 bytes, got 23"},
      {"wrong magic", wrong_magic,
       "invalid signature: expected magic [5A, 51, 44, 42], found [58, 51, 44, 00]"},
      {"version 0", header_bytes(0, 24, 24),
       "data corruption: unsupported .zqdb format version 0; this build reads up to 8"},
      {"version 9", header_bytes(9, 24, 24),
       "data corruption: unsupported .zqdb format version 9; this build reads up to 8"},
      {"reserved ignored", reserved_set, "<ok>"},
      {"version 1", header_bytes(1, 24, 24), "<ok>"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(check_file_header(c.bytes)), c.text) << c.name;
}

// The cases together show the rule: P is at least 24, P minus 24 is a whole number of 4096-byte
// pages, and P <= M <= length, with equality allowed at each step.
TEST(ImageHeader, OffsetRulesOfTheReadOnlyOpen) {
  struct Case {
    uint64_t p, m, length;
    bool ok;
  };
  const Case cases[] = {
      {24, 24, 24, true},
      {24 + 4096, 5000, 6000, true},
      {23, 24, 30, false},
      {25, 30, 30, false},
      {24 + 4097, 5000, 6000, false},
      {100, 90, 200, false},
      {24, 201, 200, false},
      {24 + 4096 * 2, 24 + 4096 * 2, 24 + 4096 * 2, true},
  };
  for (const Case& c : cases) {
    FileHeader h;
    h.format_version = 1;
    h.pages_end = c.p;
    h.manifest_offset = c.m;
    EXPECT_EQ(error_text(check_image_offsets(h, c.length)),
              c.ok ? "<ok>" : "data corruption: monolith offsets are inconsistent")
        << c.p << " " << c.m << " " << c.length;
  }
}

// A 23-byte buffer gets the monolith size message here rather than the buffer-too-small text of
// check_file_header, so the length test runs first.
TEST(ImageHeader, ReadOnlyOpenChecksLengthHeaderThenOffsets) {
  EXPECT_EQ(error_text(check_monolith_header(Bytes(23, 0))),
            "data corruption: monolith smaller than file header");
  EXPECT_EQ(error_text(check_monolith_header(header_bytes(9, 24, 24))),
            "data corruption: unsupported .zqdb format version 9; this build reads up to 8");
  // M = 30 lies past the 24-byte buffer, so the offsets fail even though the header itself is
  // valid.
  Bytes image = header_bytes(2, 30, 24);
  EXPECT_EQ(error_text(check_monolith_header(image)),
            "data corruption: monolith offsets are inconsistent");
  // Growing the buffer to 30 bytes makes M equal the length, which the offset rule allows.
  image.resize(30, ' ');
  const auto header = check_monolith_header(image);
  ASSERT_TRUE(header) << error_text(header);
  EXPECT_EQ(header->manifest_offset, 30u);
}

// The pool ends at the index region start when there is one, otherwise at M; a region starting
// below P or ending past M, or M below P, is refused.
TEST(ImageLayout, PoolEndsAtIndexRegionOrManifest) {
  EXPECT_EQ(check_pool_bounds(std::nullopt, 100, 300), 300u);
  EXPECT_EQ(check_pool_bounds(IndexRegion{150, 20}, 100, 300), 150u);
  // Zero-length regions are accepted at either edge, P = 100 and M = 300.
  EXPECT_EQ(check_pool_bounds(IndexRegion{100, 0}, 100, 300), 100u);
  EXPECT_EQ(check_pool_bounds(IndexRegion{300, 0}, 100, 300), 300u);
  const char* text = "data corruption: CAS pool / index region bounds are inconsistent";
  EXPECT_EQ(error_text(check_pool_bounds(IndexRegion{99, 1}, 100, 300)), text);
  EXPECT_EQ(error_text(check_pool_bounds(IndexRegion{301, 0}, 100, 300)), text);
  EXPECT_EQ(error_text(check_pool_bounds(std::nullopt, 100, 99)), text);
}

// Image byte i holds the value i, so the first byte of a returned slice shows where the slice
// starts.
TEST(ImageLayout, IndexRegionIsSlicedOnlyWithinPoolManifestAndImage) {
  Bytes image(400, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  const auto none = check_index_region(image, std::nullopt, 100, 300);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const auto region = check_index_region(image, IndexRegion{150, 20}, 100, 300);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->size(), 20u);
  EXPECT_EQ((*region)[0], 150);

  struct Case {
    const char* name;
    IndexRegion region;
    uint64_t m;
    size_t image_len;
    const char* text;
  };
  // A start below P gets its own overlap message, while every other bad extent is reported as out
  // of bounds.
  const Case cases[] = {
      {"below pages end", {99, 1}, 300, 400, "data corruption: index region overlaps the CAS pool"},
      {"past manifest", {290, 11}, 300, 400, "data corruption: index region out of bounds"},
      {"past image", {290, 11}, 400, 300, "data corruption: index region out of bounds"},
      {"overflow",
       {200, UINT64_MAX - 100},
       300,
       400,
       "data corruption: index region out of bounds"},
      {"up to manifest", {290, 10}, 300, 400, "<ok>"},
  };
  for (const Case& c : cases) {
    // The span cuts the image to image_len, so the same region can be judged against a shorter
    // image than the manifest offset allows.
    std::span<const uint8_t> bytes(image.data(), c.image_len);
    EXPECT_EQ(error_text(check_index_region(bytes, c.region, 100, c.m)), c.text) << c.name;
  }
}

// The header version and the manifest version must be equal; either order of mismatch gives the
// same message shape.
TEST(ImageLayout, HeaderVersionMustMatchManifestVersion) {
  EXPECT_TRUE(check_header_version(4, 4));
  EXPECT_EQ(error_text(check_header_version(3, 4)),
            "data corruption: file header format version 3 does not match manifest version 4");
}

}  // namespace
}  // namespace zq
