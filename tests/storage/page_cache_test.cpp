#include "storage/page_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "base/endian.h"
#include "base/fault.h"
#include "base/hex_text.h"
#include "platform/fault_injection.h"
#include "support/error_text.h"
#include "support/page_images.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::fill_of;
using testing::page_image;
using testing_platform::ScratchDirTest;

Page stamped(Page page) {
  stamp_page_checksum(page);
  return page;
}

uint32_t checksum_field(PageView page) {
  return load_u32(page.data() + kChecksumOffset);
}

// A memory store holding `count` stamped pages, page i filled with i.
PageStore memory_store_with(uint64_t count) {
  PageStore store = PageStore::memory();
  for (uint64_t id = 0; id < count; ++id) {
    EXPECT_EQ(store.allocate_page_id(), id);
    EXPECT_TRUE(store.write_page(id, stamped(page_image(id, uint8_t(id)))));
  }
  return store;
}

// The page's bytes as the cache holds them, read by a visit.
Page cached(PageCache& cache, uint64_t id) {
  auto page = cache.with_page(id, [](CachedPage& p) -> Result<Page> {
    Page copy;
    std::copy(p.bytes().begin(), p.bytes().end(), copy.begin());
    return copy;
  });
  EXPECT_TRUE(page) << error_text(page);
  return page ? *page : Page{};
}

std::set<uint64_t> resident(const PageCache& cache, uint64_t below) {
  std::set<uint64_t> ids;
  for (uint64_t id = 0; id < below; ++id) {
    if (cache.is_resident(id)) ids.insert(id);
  }
  return ids;
}

TEST(PageCacheEviction, LeastRecentlyUsedPageLeavesFirst) {
  // Steps: L load, V visit, K peek, P put of changed bytes, E put of equal bytes; then the
  // page id.
  struct Case {
    const char* name;
    uint64_t capacity;
    std::vector<std::pair<char, uint64_t>> steps;
    std::set<uint64_t> resident_after;
  };
  const std::vector<Case> cases = {
      {"capacity 0 acts as 1", 0, {{'L', 1}, {'L', 2}}, {2}},
      {"a visit renews", 2, {{'L', 1}, {'L', 2}, {'V', 1}, {'L', 3}}, {1, 3}},
      {"a load hit does not renew", 2, {{'L', 1}, {'L', 2}, {'L', 1}, {'L', 3}}, {2, 3}},
      {"a changing put renews", 2, {{'L', 1}, {'L', 2}, {'P', 1}, {'L', 3}}, {1, 3}},
      {"an equal put keeps its place", 2, {{'L', 1}, {'L', 2}, {'E', 1}, {'L', 3}}, {2, 3}},
      {"a put of a new page inserts", 2, {{'L', 1}, {'P', 5}, {'L', 2}}, {2, 5}},
      {"a peek hit does not renew", 2, {{'L', 1}, {'L', 2}, {'K', 1}, {'L', 3}}, {2, 3}},
      {"a peek of a verified page reads it in the store", 1, {{'L', 5}, {'L', 1}, {'K', 5}}, {1}},
      {"a peek of an unverified page loads it", 2, {{'L', 1}, {'K', 3}, {'L', 2}}, {3, 2}},
      {"longer history",
       3,
       {{'L', 1}, {'L', 2}, {'L', 3}, {'V', 1}, {'V', 2}, {'L', 4}, {'V', 1}, {'L', 5}, {'L', 6}},
       {1, 5, 6}},
  };
  for (const Case& c : cases) {
    PageCache cache(memory_store_with(8), c.capacity);
    for (auto [op, id] : c.steps) {
      switch (op) {
        case 'L':
          ASSERT_TRUE(cache.load_page(id)) << c.name;
          break;
        case 'V':
          ASSERT_TRUE(cache.with_page(id, [](CachedPage&) -> Status { return ok(); })) << c.name;
          break;
        case 'K':
          // The bytes read are the page's own (page_image fills page i with i).
          ASSERT_EQ(
              cache.peek_page(id, [](PageView bytes) -> Result<uint8_t> { return bytes[100]; }),
              uint8_t(id))
              << c.name;
          break;
        case 'P':
          ASSERT_TRUE(cache.put_page(id, page_image(id, 0xEE))) << c.name;
          break;
        case 'E':
          ASSERT_TRUE(cache.put_page(id, page_image(id, uint8_t(id)))) << c.name;
          break;
      }
    }
    EXPECT_EQ(resident(cache, 8), c.resident_after) << c.name;
    EXPECT_EQ(cache.resident_pages(), c.resident_after.size()) << c.name;
    EXPECT_EQ(cache.capacity_pages(), std::max<uint64_t>(c.capacity, 1)) << c.name;
  }
}

TEST(PageCacheEviction, DirtyPageIsWrittenBackStampedBeforeItLeaves) {
  PageCache cache(memory_store_with(3), 1);
  ASSERT_TRUE(cache.put_page(0, page_image(0, 0x55)));
  ASSERT_TRUE(cache.load_page(1));
  auto written = cache.store().read_page(0);
  ASSERT_TRUE(written);
  EXPECT_EQ(fill_of(*written), 0x55);
  EXPECT_EQ(checksum_field(*written), compute_page_checksum(*written));
}

class PageCacheOnChunksTest : public ScratchDirTest {
 protected:
  PageCache chunk_cache(uint64_t pages, uint64_t capacity) {
    auto store = PageStore::open_chunk_directory(at("ws"), 0);
    EXPECT_TRUE(store) << error_text(store);
    PageCache cache(std::move(*store), capacity);
    for (uint64_t id = 0; id < pages; ++id) EXPECT_EQ(cache.allocate_page_id(), id);
    return cache;
  }
};

TEST_F(PageCacheOnChunksTest, AllocationHandsOutTheNextIdsWithoutTouchingAFile) {
  PageCache cache = chunk_cache(0, 4);
  EXPECT_EQ(cache.allocate_page_id(), 0u);
  EXPECT_EQ(cache.allocate_page_id(), 1u);
  EXPECT_EQ(cache.store().count_pages(), 2u);
  EXPECT_TRUE(names_in(at("ws") / "chunks").empty());
  EXPECT_FALSE(cache.is_resident(0));  // its first contents come through put_page
}

TEST_F(PageCacheOnChunksTest, DirtyPagesAreFlushedInRunsOfConsecutiveIds) {
  PageCache cache = chunk_cache(14, 16);
  for (uint64_t id : {13, 8, 12, 7, 9}) ASSERT_TRUE(cache.put_page(id, page_image(id, 0x30)));

  ScopedFaultInjection faults;
  ASSERT_TRUE(cache.flush_dirty_pages());
  EXPECT_EQ(faults.count(FaultOp::Write), 2u);  // (7, three pages) and (12, two pages)
  for (uint64_t id : {7, 8, 9, 12, 13}) {
    EXPECT_FALSE(cache.is_dirty(id));
    const Page in_cache = cached(cache, id);
    const Page in_store = *cache.store().read_page(id);
    EXPECT_EQ(checksum_field(in_cache), compute_page_checksum(in_cache)) << id;
    EXPECT_EQ(in_store, in_cache) << id;
  }
  faults.reset_counts();
  ASSERT_TRUE(cache.flush_dirty_pages());
  EXPECT_EQ(faults.count(FaultOp::Write), 0u);  // nothing dirty any more
}

TEST_F(PageCacheOnChunksTest, FailedRunLeavesEveryPageDirtyForTheNextFlush) {
  PageCache cache = chunk_cache(14, 16);
  for (uint64_t id : {7, 8, 12}) ASSERT_TRUE(cache.put_page(id, page_image(id, 0x31)));
  ScopedFaultInjection faults;
  faults.fail_nth(FaultOp::Write, 2, EIO);
  EXPECT_EQ(cache.flush_dirty_pages().error().os_code(), EIO);
  for (uint64_t id : {7, 8, 12}) EXPECT_TRUE(cache.is_dirty(id)) << id;

  faults.reset_counts();
  ASSERT_TRUE(cache.flush_dirty_pages());
  EXPECT_EQ(faults.count(FaultOp::Write), 2u);  // both runs again, the first one included
  EXPECT_EQ(fill_of(*cache.store().read_page(12)), 0x31);
}

TEST_F(PageCacheOnChunksTest, EvictionKeepsDirtyPageWhenWriteBackFails) {
  PageCache cache = chunk_cache(4, 2);
  ASSERT_TRUE(cache.store().write_page(2, page_image(2, 0xA2)));
  ASSERT_TRUE(cache.put_page(0, page_image(0, 0xA0)));
  ASSERT_TRUE(cache.put_page(1, page_image(1, 0xA1)));
  ASSERT_TRUE(cache.flush_dirty_pages());
  ASSERT_TRUE(cache.put_page(0, page_image(0, 0xB0)));  // dirty again, now the newest
  ASSERT_TRUE(cache.put_page(1, page_image(1, 0xB1)));  // dirty, newest: page 0 is the victim
  {
    ScopedFaultInjection faults;
    faults.fail_nth(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(cache.load_page(2).error().os_code(), ENOSPC);
    faults.fail_nth(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(cache.put_page(3, page_image(3, 0xA3)).error().os_code(), ENOSPC);
  }
  // Nothing was lost: both pages are resident and dirty; neither newcomer was taken.
  EXPECT_EQ(resident(cache, 4), (std::set<uint64_t>{0, 1}));
  EXPECT_TRUE(cache.is_dirty(0));
  EXPECT_TRUE(cache.is_dirty(1));
  EXPECT_EQ(fill_of(*cache.store().read_page(0)), 0xA0);  // the store still has the old image

  // Once the store accepts writes again, the same eviction goes through.
  ASSERT_TRUE(cache.load_page(2));
  EXPECT_EQ(resident(cache, 4), (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(fill_of(*cache.store().read_page(0)), 0xB0);
  ASSERT_TRUE(cache.flush_dirty_pages());
  EXPECT_EQ(fill_of(*cache.store().read_page(1)), 0xB1);
}

TEST_F(PageCacheOnChunksTest, EqualPutStaysCleanUnlessTheCachedPageWasNeverStamped) {
  PageCache cache = chunk_cache(2, 4);
  ASSERT_TRUE(cache.put_page(0, page_image(0, 1)));
  ASSERT_TRUE(cache.flush_dirty_pages());
  ASSERT_TRUE(cache.put_page(0, page_image(0, 1)));  // same bytes, checksum field still 0
  EXPECT_FALSE(cache.is_dirty(0));

  // A page stored with checksum 0 is accepted on read; putting it back counts as a change.
  ASSERT_TRUE(cache.store().write_page(1, page_image(1, 2)));
  ASSERT_TRUE(cache.load_page(1));
  EXPECT_EQ(checksum_field(cached(cache, 1)), 0u);
  ASSERT_TRUE(cache.put_page(1, page_image(1, 2)));
  EXPECT_TRUE(cache.is_dirty(1));

  // A put over a dirty page replaces it without comparing.
  ASSERT_TRUE(cache.put_page(1, page_image(1, 3)));
  EXPECT_EQ(fill_of(cached(cache, 1)), 3);
}

TEST(PageCacheRead, CorruptedPageIsReportedWithItsChecksumsAndNotCached) {
  PageStore store = memory_store_with(6);
  Page damaged = stamped(page_image(5, 5));
  damaged[1000] ^= 0x01;
  ASSERT_TRUE(store.write_page(5, damaged));
  PageCache cache(std::move(store), 4);
  const std::string expected = "data corruption: page 5 checksum mismatch (stored " +
                               hex_u32_prefixed(checksum_field(damaged)) + ", computed " +
                               hex_u32_prefixed(compute_page_checksum(damaged)) + ")";
  EXPECT_EQ(error_text(cache.load_page(5)), expected);
  EXPECT_FALSE(cache.is_resident(5));
  EXPECT_EQ(error_text(cache.with_page(5, [](CachedPage&) -> Status { return ok(); })), expected);
  EXPECT_EQ(error_text(cache.load_page(6)), "page fault: page 6 is not resident");
}

// A memory page the cache wrote back or verified is taken again without a second check; bytes
// written into the store by anyone else are checked on their next read, with the same error.
TEST(PageCacheRead, PageReplacedBehindTheCacheIsVerifiedAgain) {
  PageCache cache(memory_store_with(3), 1);
  ASSERT_TRUE(cache.with_page(0, [](CachedPage& p) -> Status {
    p.mutable_bytes()[200] = 0x42;
    return ok();
  }));
  ASSERT_TRUE(cache.load_page(1));  // evicts page 0, written back stamped
  ASSERT_TRUE(cache.load_page(0));  // evicts page 1, verified on its first read
  EXPECT_EQ(cached(cache, 0)[200], 0x42);
  EXPECT_EQ(cached(cache, 0), *cache.store().read_page(0));
  ASSERT_TRUE(cache.load_page(1));
  EXPECT_EQ(cached(cache, 1), *cache.store().read_page(1));

  for (const uint64_t id : {0, 1}) {
    SCOPED_TRACE(id);
    Page damaged = *cache.store().read_page(id);
    damaged[3000] ^= 0x10;
    ASSERT_TRUE(cache.load_page(2));  // neither page is resident now
    ASSERT_TRUE(cache.store().write_page(id, damaged));
    const std::string expected = "data corruption: page " + std::to_string(id) +
                                 " checksum mismatch (stored " +
                                 hex_u32_prefixed(checksum_field(damaged)) + ", computed " +
                                 hex_u32_prefixed(compute_page_checksum(damaged)) + ")";
    EXPECT_EQ(error_text(cache.load_page(id)), expected);
    EXPECT_EQ(error_text(cache.load_page(id)), expected);  // a failed check marks nothing
    EXPECT_FALSE(cache.is_resident(id));

    damaged[3000] ^= 0x10;  // the original bytes again, from outside: checked, then accepted
    ASSERT_TRUE(cache.store().write_page(id, damaged));
    ASSERT_TRUE(cache.load_page(id));
    EXPECT_EQ(cached(cache, id), damaged);
  }
}

// Once a memory page has been verified, a miss reads it where the store keeps it. Changing it
// through the cache must never reach the store before the page is written back.
TEST(PageCacheRead, PageReadInPlaceChangesOnlyThroughTheCache) {
  PageCache cache(memory_store_with(2), 1);
  ASSERT_TRUE(cache.load_page(0));
  ASSERT_TRUE(cache.load_page(1));
  ASSERT_TRUE(cache.load_page(0));  // verified before: read in place
  const Page original = *cache.store().read_page(0);
  EXPECT_EQ(cached(cache, 0), original);

  ASSERT_TRUE(cache.with_page(0, [](CachedPage& p) -> Status {
    p.mutable_bytes()[300] ^= 0xFF;
    return ok();
  }));
  EXPECT_EQ(*cache.store().read_page(0), original);
  EXPECT_EQ(cached(cache, 0)[300], original[300] ^ 0xFF);
  ASSERT_TRUE(cache.flush_dirty_pages());
  EXPECT_EQ(*cache.store().read_page(0), cached(cache, 0));

  ASSERT_TRUE(cache.load_page(1));
  ASSERT_TRUE(cache.load_page(0));  // read in place again, now the written-back bytes
  const Page stored = *cache.store().read_page(0);
  ASSERT_TRUE(cache.put_page(0, stored));
  EXPECT_FALSE(cache.is_dirty(0));
  Page changed = stored;
  changed[400] ^= 0x01;
  ASSERT_TRUE(cache.put_page(0, changed));
  EXPECT_TRUE(cache.is_dirty(0));
  EXPECT_EQ(*cache.store().read_page(0), stored);
  ASSERT_TRUE(cache.load_page(1));  // evicts page 0, written back
  EXPECT_EQ((*cache.store().read_page(0))[400], changed[400]);
}

TEST(PageCacheVisit, OnlyAStepThatAsksToChangeThePageMakesItDirty) {
  PageCache cache(memory_store_with(2), 4);
  auto fill = cache.with_page(0, [](CachedPage& p) -> Result<uint8_t> { return p.bytes()[100]; });
  ASSERT_TRUE(fill);
  EXPECT_EQ(*fill, 0);
  EXPECT_FALSE(cache.is_dirty(0));

  ASSERT_TRUE(cache.with_page(1, [](CachedPage& p) -> Status {
    EXPECT_EQ(p.id(), 1u);
    p.mutable_bytes()[100] = 0x77;
    return ok();
  }));
  EXPECT_TRUE(cache.is_dirty(1));
  ASSERT_TRUE(cache.flush_dirty_pages());
  EXPECT_EQ(fill_of(*cache.store().read_page(1)), 0x77);

  // A step's own error comes back unchanged.
  EXPECT_EQ(error_text(cache.with_page(
                0, [](CachedPage&) -> Status { return fail(DbError::corruption("step")); })),
            "data corruption: step");
}

TEST(PageCacheVisit, StepThatReachesTheCacheAgainIsAnInternalFault) {
  PageCache cache(memory_store_with(2), 4);
  EXPECT_THROW((void)cache.with_page(0, [&](CachedPage&) -> Status { return cache.load_page(1); }),
               InternalFault);
  EXPECT_TRUE(cache.load_page(1));  // the guard was released
}

TEST(PageCacheAllocation, MemoryStoreAppendsAZeroFilledPage) {
  PageCache cache(memory_store_with(1), 4);
  EXPECT_EQ(cache.allocate_page_id(), 1u);
  EXPECT_EQ(fill_of(*cache.store().read_page(1)), 0);
}

// A cache larger than its first heap blocks keeps its buffers apart across the step to huge-page
// regions: pages put, evicted, read back and flushed all come out as a plain list of them says.
TEST(PageCacheAllocation, BuffersBeyondTheHeapBlocksKeepTheirOwnPages) {
  constexpr uint64_t kCapacity = 700;
  constexpr uint64_t kPages = 1000;
  PageCache cache(PageStore::memory(), kCapacity);
  std::vector<Page> expected;
  for (uint64_t id = 0; id < kPages; ++id) {
    ASSERT_EQ(cache.allocate_page_id(), id);
    expected.push_back(stamped(page_image(id, static_cast<uint8_t>(id * 7))));
    ASSERT_TRUE(cache.put_page(id, expected[id]));
  }
  EXPECT_EQ(cache.resident_pages(), kCapacity);
  for (uint64_t id = kPages; id-- > 0;) ASSERT_EQ(cached(cache, id), expected[id]) << id;
  for (uint64_t id = 0; id < kPages; id += 5) {
    expected[id] = stamped(page_image(id, 0xA5));
    ASSERT_TRUE(cache.put_page(id, expected[id]));
  }
  ASSERT_TRUE(cache.flush_dirty_pages());
  for (uint64_t id = 0; id < kPages; ++id) {
    ASSERT_EQ(*cache.store().read_page(id), expected[id]) << id;
    ASSERT_EQ(cached(cache, id), expected[id]) << id;
  }
}

}  // namespace
}  // namespace zq
