// The read-only open of a single-file image: the production page store and the blob pool over
// the same private mapping.
#include "db/image/mapped_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/endian.h"
#include "platform/fault_injection.h"
#include "storage/blob_store.h"
#include "storage/page_cache.h"
#include "storage/page_store.h"
#include "support/error_text.h"
#include "support/page_images.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::build_image;
using testing::error_text;
using testing::fill_of;
using testing::page_image;
using testing_platform::ScratchDirTest;

// Every mutation on a production page store fails with this exact text.
constexpr char kReadOnlyText[] =
    "database is read-only (production mode); mutations are not permitted";

// Hex digest in the form open_blob_pool compares against each extent's bytes.
std::string hex_of(std::string_view payload) {
  return format_digest_hex(blake3(payload));
}

class MappedImageTest : public ScratchDirTest {
 protected:
  // Writes the bytes under the scratch directory and returns the path for open_mapped_image.
  fs::path write_image(const std::vector<uint8_t>& bytes, std::string_view name = "db.zqdb") {
    const fs::path path = at(name);
    put(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
};

TEST_F(MappedImageTest, HandBuiltImageReadsPagesAndBlobsAfterTheFileIsDeleted) {
  const std::string first(20, 'f');
  const std::string second = "second blob payload";
  const std::string joined = first + second;  // [0, 20) and [20, 39) of the pool
  const std::vector<uint8_t> pool(joined.begin(), joined.end());
  // Three pages with fill bytes 0x10 to 0x12, then the 39-byte pool, then the manifest.
  const fs::path path =
      write_image(build_image({page_image(0, 0x10), page_image(1, 0x11), page_image(2, 0x12)}, pool,
                              "{\"format_version\":1}"));
  auto image = open_mapped_image(path);
  ASSERT_TRUE(image) << error_text(image);
  fs::remove(path);  // everything below reads the private copy

  const uint64_t pages_end = 24 + 3 * 4096;
  EXPECT_EQ(image->pages_end, pages_end);
  // The manifest begins right after the pool: M = P + 39.
  EXPECT_EQ(image->manifest_offset, pages_end + 39);
  EXPECT_EQ(image->format_version, 1);

  // The blob pool is opened over the mapping before the page store takes it, with directory
  // entries [0,20) and [20,39) relative to P.
  auto blobs = open_blob_pool(image->mapping, image->pages_end, image->manifest_offset,
                              std::vector<BlobExtent>{{0, 20}, {20, 19}},
                              std::vector<std::string>{hex_of(first), hex_of(second)});
  ASSERT_TRUE(blobs) << error_text(blobs);
  PageStore store = PageStore::production(std::move(image->mapping), image->pages_end,
                                          image->manifest_offset, image->format_version);
  EXPECT_EQ(store.storage_mode(), "production");
  EXPECT_FALSE(store.writable());
  ASSERT_EQ(store.count_pages(), 3u);
  for (uint64_t id = 0; id < 3; ++id) {
    auto page = store.read_page(id);
    ASSERT_TRUE(page) << error_text(page);
    EXPECT_EQ(*page, page_image(id, uint8_t(0x10 + id)));
  }
  // Page ids run from 0 to count_pages minus 1; id 3 is past the three pages.
  EXPECT_EQ(error_text(store.read_page(3)), "page fault: page 3 is not resident");
  auto all = store.read_all_pages();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  // Writes, run writes and page allocation are all refused on the production store.
  EXPECT_EQ(error_text(store.write_page(0, page_image(0, 1))), kReadOnlyText);
  EXPECT_EQ(error_text(store.write_page_run(0, std::vector<PageView>{})), kReadOnlyText);
  EXPECT_EQ(error_text(store.allocate_page_id()), kReadOnlyText);

  // The blob entries hold their own share: they outlive the page store.
  store = PageStore::memory();
  auto payload = blobs->read_entry(1);
  ASSERT_TRUE(payload);
  EXPECT_EQ(std::string(payload->begin(), payload->end()), second);
  EXPECT_EQ(blobs->entry_size(0), 20u);
  // Only entries 0 and 1 exist, so id 2 is a miss.
  EXPECT_EQ(error_text(blobs->read_entry(2)), "content-addressable storage miss for hash id 2");
  // Rebuilding the pool from its entries gives back the original 39 bytes in order.
  const BlobPool rebuilt = build_blob_pool(*blobs);
  EXPECT_EQ(rebuilt.bytes, pool);
}

TEST_F(MappedImageTest, LinkGivenByTheCallerIsFollowedToTheImage) {
  const fs::path path = write_image(build_image({page_image(0, 1)}, {}, "{}"));
  // Opening through the link must reach the target file, giving a one-page image.
  fs::create_symlink(path, at("link.zqdb"));
  auto image = open_mapped_image(at("link.zqdb"));
  ASSERT_TRUE(image) << error_text(image);
  EXPECT_EQ(image->pages_end, 24u + 4096u);
}

TEST_F(MappedImageTest, ImageWithoutPagesHasNone) {
  auto image = open_mapped_image(write_image(build_image({}, {}, "{}")));
  ASSERT_TRUE(image) << error_text(image);
  // With P = 24 there are no pages, so even page 0 is not resident.
  PageStore store = PageStore::production(image->mapping, image->pages_end, image->manifest_offset,
                                          image->format_version);
  EXPECT_EQ(store.count_pages(), 0u);
  EXPECT_EQ(error_text(store.read_page(0)), "page fault: page 0 is not resident");
}

TEST_F(MappedImageTest, CacheOverAnImageVerifiesPagesAndNeverAllocates) {
  Page damaged = page_image(1, 0x21);
  // The checksum is stamped first and a bit is flipped afterwards, so the stored checksum no
  // longer matches the bytes.
  stamp_page_checksum(damaged);
  damaged[2000] ^= 0x10;
  auto image =
      open_mapped_image(write_image(build_image({page_image(0, 0x20), damaged}, {}, "{}")));
  ASSERT_TRUE(image) << error_text(image);
  PageCache cache(PageStore::production(image->mapping, image->pages_end, image->manifest_offset,
                                        image->format_version),
                  kPageCacheCapacity);
  EXPECT_TRUE(cache.load_page(0));
  EXPECT_EQ(error_text(cache.load_page(1)).rfind("data corruption: page 1 checksum mismatch", 0),
            0u);
  // The cache passes allocation to the store, which refuses it; flushing still succeeds because
  // loading left no dirty page.
  EXPECT_EQ(error_text(cache.allocate_page_id()), kReadOnlyText);
  EXPECT_TRUE(cache.flush_dirty_pages());
}

TEST_F(MappedImageTest, DamagedImagePageIsRefusedOnEveryReadAndGoodPagesComeBackUnchanged) {
  Page damaged = page_image(1, 0x21);
  stamp_page_checksum(damaged);
  damaged[2000] ^= 0x10;
  Page good = page_image(0, 0x20);
  stamp_page_checksum(good);
  auto image =
      open_mapped_image(write_image(build_image({good, damaged, page_image(2, 0x22)}, {}, "{}")));
  ASSERT_TRUE(image) << error_text(image);
  PageCache cache(PageStore::production(image->mapping, image->pages_end, image->manifest_offset,
                                        image->format_version),
                  1);
  // Two rounds show the refusal is repeated on each read rather than remembered once.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(cache.load_page(0));
    ASSERT_TRUE(cache.load_page(2));  // page 0 leaves the cache
    EXPECT_EQ(error_text(cache.load_page(1)).rfind("data corruption: page 1 checksum mismatch", 0),
              0u);
    // The failed load of page 1 does not displace page 2 from the single cache slot.
    EXPECT_TRUE(cache.is_resident(2));
  }
  // Page 0 was evicted, so this reads it again from the mapping and must match the good bytes.
  auto bytes = cache.with_page(0, [](CachedPage& p) -> Result<Page> {
    Page copy;
    std::copy(p.bytes().begin(), p.bytes().end(), copy.begin());
    return copy;
  });
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, good);
}

TEST_F(MappedImageTest, BrokenImagesAreRefused) {
  // Starts from a header with an empty manifest, pads or cuts it to length, then overwrites M and
  // P, so each case fails on one offset rule.
  auto with_header = [](uint64_t pages_end, uint64_t manifest_offset, size_t length) {
    std::vector<uint8_t> bytes = build_image({}, {}, "");
    bytes.resize(length, 0);
    store_u64(bytes.data() + 8, manifest_offset);
    store_u64(bytes.data() + 16, pages_end);
    return bytes;
  };
  std::vector<uint8_t> bad_magic = build_image({}, {}, "{}");
  bad_magic[0] = 'X';
  std::vector<uint8_t> bad_version = build_image({}, {}, "{}");
  store_u16(bad_version.data() + 4, 9);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"23 bytes", std::vector<uint8_t>(23, 0),
       "data corruption: monolith smaller than file header"},
      {"bad magic", bad_magic,
       "invalid signature: expected magic [5A, 51, 44, 42], found [58, 51, 44, 42]"},
      {"version 9", bad_version,
       "data corruption: unsupported .zqdb format version 9; this build reads up to 8"},
      {"P not page aligned", with_header(4096 + 25, 4096 + 25, 4096 + 25),
       "data corruption: monolith offsets are inconsistent"},
      {"P below the header", with_header(0, 24, 24),
       "data corruption: monolith offsets are inconsistent"},
      {"M before P", with_header(24 + 4096, 24, 24 + 4096),
       "data corruption: monolith offsets are inconsistent"},
      {"M past the end", with_header(24, 100, 99),
       "data corruption: monolith offsets are inconsistent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(open_mapped_image(write_image(c.bytes))), c.message) << c.name;
  }
  // A missing file keeps its operating-system error code instead of becoming a corruption message.
  EXPECT_EQ(open_mapped_image(at("missing.zqdb")).error().os_code(), ENOENT);
}

TEST_F(MappedImageTest, LargeNonImageIsRefusedBeforeAnythingIsCopied) {
  // A sparse gigabyte of zeros, and a valid header whose manifest offset lies past the end of a
  // sparse file: both are judged on their first bytes, so no private copy is ever made.
  const fs::path zeros = at("zeros.zqdb");
  put(zeros, "");
  fs::resize_file(zeros, uint64_t{1} << 30);
  std::vector<uint8_t> header = build_image({}, {}, "");
  // M is one byte past the 1 GiB file size, so the offset check fails from the header alone.
  store_u64(header.data() + 8, (uint64_t{1} << 30) + 1);
  const fs::path short_of_manifest = write_image(header, "short.zqdb");
  fs::resize_file(short_of_manifest, uint64_t{1} << 30);

  const struct {
    fs::path path;
    const char* message;
  } cases[] = {
      {zeros, "invalid signature: expected magic [5A, 51, 44, 42], found [00, 00, 00, 00]"},
      {short_of_manifest, "data corruption: monolith offsets are inconsistent"},
  };
  for (const auto& c : cases) {
    // The injection scope counts file creates and writes; zero of each shows no private copy was
    // started.
    ScopedFaultInjection injection;
    EXPECT_EQ(error_text(open_mapped_image(c.path)), c.message) << c.path;
    EXPECT_EQ(injection.count(FaultOp::Create), 0u) << c.path;
    EXPECT_EQ(injection.count(FaultOp::Write), 0u) << c.path;
  }
}

TEST_F(MappedImageTest, BlobPoolChecksEveryExtent) {
  const std::string payload = "0123456789";
  // The pool is nine bytes, so R - P = 9 and the tenth payload byte lies outside it.
  const std::vector<uint8_t> pool(payload.begin(), payload.begin() + 9);  // R - P = 9
  auto image = open_mapped_image(write_image(build_image({}, pool, "{}")));
  ASSERT_TRUE(image) << error_text(image);
  const uint64_t p = image->pages_end;
  const uint64_t r = image->manifest_offset;
  const std::string nine = hex_of(payload.substr(0, 9));
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

  struct Case {
    const char* name;
    uint64_t pool_end;
    std::vector<BlobExtent> dir;
    std::vector<std::string> hashes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ok", r, {{0, 9}, {2, 0}}, {nine, hex_of("")}, "<ok>"},
      {"lengths differ",
       r,
       {{0, 9}},
       {nine, nine},
       "data corruption: CAS directory / hash catalog length mismatch"},
      {"R below P", p - 1, {}, {}, "data corruption: CAS pool bounds are inconsistent"},
      {"R past the mapping", r + 100, {}, {}, "data corruption: CAS pool bounds are inconsistent"},
      {"past the pool",
       r,
       {{0, 10}},
       {hex_of(payload)},
       "data corruption: CAS blob 0 extends past end of pool (" + std::to_string(p + 10) + " > " +
           std::to_string(r) + ")"},
      {"offset overflow", r, {{kMax, 1}}, {nine}, "data corruption: CAS offset overflow"},
      {"extent overflow", r, {{0, kMax}}, {nine}, "data corruption: CAS extent overflow"},
      {"wrong digest",
       r,
       {{0, 8}},
       {nine},
       "data corruption: CAS blob " + nine + " failed integrity check"},
      {"bad digest text", r, {{0, 9}}, {"zz"}, "data corruption: bad CAS hash length: 2"},
      {"repeated digest",
       r,
       {{0, 9}, {0, 9}},
       {nine, nine},
       "data corruption: CAS blob " + nine + " is listed twice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(open_blob_pool(image->mapping, p, c.pool_end, c.dir, c.hashes)), c.message)
        << c.name;
  }
}

}  // namespace
}  // namespace zq
