#include "storage/stamp_summary.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/endian.h"
#include "storage/row_page.h"
#include "storage/table_scan.h"
#include "storage/table_storage.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// Envelopes of a page as (created, ended) pairs; the summary must give the count a plain walk
// gives, or decline.
TEST(PageStamps, AnswersOnlySnapshotsThatNoEnvelopeStraddles) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> envelopes;
    uint64_t snapshot;
    std::optional<uint64_t> answer;
  };
  const Case cases[] = {
      {"empty page", {}, 5, 0},
      {"all created later", {{6, 0}, {7, 9}}, 5, 0},
      {"all live", {{1, 0}, {2, 0}}, 5, 2},
      {"created at the snapshot", {{1, 0}, {5, 0}}, 5, 2},
      {"creation straddles", {{1, 0}, {6, 0}}, 5, std::nullopt},
      {"ended after the snapshot", {{1, 6}, {2, 0}}, 5, 2},
      {"ended at the snapshot", {{1, 5}, {2, 0}}, 5, 1},
      {"all ended before", {{1, 3}, {2, 4}, {3, 0}}, 5, 1},
      {"endings straddle", {{1, 3}, {2, 8}}, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageStamps stamps;
    uint64_t walked = 0;
    for (const auto& [created, ended] : c.envelopes) {
      const RowEnvelope envelope{created, ended, 0};
      stamps.add(envelope);
      walked += envelope.visible_at(c.snapshot) ? 1 : 0;
    }
    EXPECT_EQ(stamps.visible_at(c.snapshot), c.answer);
    if (c.answer) {
      EXPECT_EQ(*c.answer, walked);
    }
  }
}

uint64_t walked_count(PageCache& cache, const TableStorage& table, uint64_t snapshot,
                      std::string& error) {
  uint64_t n = 0;
  const Status st =
      walk_table_envelopes(cache, table, [&](RowAddress, const RowEnvelope& e) -> Status {
        if (e.visible_at(snapshot)) ++n;
        return ok();
      });
  error = error_text(st);
  return n;
}

// The summary count and the envelope walk agree, value or error, at every snapshot up to
// clock + 1 (or at the last `recent` of them).
void expect_same_counts(PageCache& cache, const TableStorage& table, uint64_t clock,
                        const std::string& stage, uint64_t recent = UINT64_MAX) {
  SCOPED_TRACE(stage);
  for (uint64_t s = clock + 1 > recent ? clock + 1 - recent : 0; s <= clock + 1; ++s) {
    std::string walk_error;
    const uint64_t walked = walked_count(cache, table, s, walk_error);
    const Result<uint64_t> counted = count_visible_envelopes(cache, table, s);
    ASSERT_EQ(error_text(counted), walk_error) << "snapshot " << s;
    if (counted) {
      ASSERT_EQ(*counted, walked) << "snapshot " << s;
    }
  }
}

TableStorage two_column_table() {
  TableStorage table;
  table.columns = {"n", "pad"};
  return table;
}

std::vector<Value> row(int64_t n) {
  return {Value::integer(n), Value::text(std::string(static_cast<size_t>(n % 60), 'p'))};
}

// Appends, end stamps on the tail and on cached pages (re-stamps included), hand-offs of full
// tails and write-backs (flushes, and evictions in the small cache), in random order: the
// summary count equals the walk after every few steps.
void check_random_writes(uint64_t capacity);

TEST(StampSummary, CountAgreesWithTheEnvelopeWalkThroughEveryWrite) {
  for (const uint64_t capacity : {4u, 64u}) {
    SCOPED_TRACE("cache of " + std::to_string(capacity) + " pages");
    check_random_writes(capacity);
  }
}

void check_random_writes(uint64_t capacity) {
  PageCache cache(PageStore::memory(), capacity);
  BlobStore blobs = create_memory_blob_store();
  TableStorage table = two_column_table();
  std::vector<RowAddress> addresses;
  std::mt19937_64 random(5);
  uint64_t clock = 0;
  for (int step = 0; step < 1500; ++step) {
    const uint64_t op = random() % 10;
    if (op < 6 || addresses.empty()) {
      const Result<RowAddress> address =
          append_row_version(cache, blobs, table, row(step), ++clock);
      ASSERT_TRUE(address) << error_text(address);
      addresses.push_back(*address);
    } else if (op < 9) {
      const RowAddress address = addresses[random() % addresses.size()];
      ASSERT_TRUE(end_row_version(cache, table, address, ++clock));
    } else {
      ASSERT_TRUE(cache.put_page(*table.tail_id, *table.cached_tail));
      ASSERT_TRUE(cache.flush_dirty_pages());
    }
    if (step % 3 == 0) {
      expect_same_counts(cache, table, clock, "step " + std::to_string(step),
                         step % 97 == 0 ? UINT64_MAX : 4);
    }
  }
  expect_same_counts(cache, table, clock, "end");
  // Every page of the chain has its entry after a count.
  EXPECT_EQ(table.stamp_summary.size(), cache.store().count_pages());
  EXPECT_GT(table.stamp_summary.size(), 5u);
}

// Pages damaged in the store after the summary was made, read back once the two-page cache
// has let them go: the count reports what the walk reports, and a page whose stamps changed
// with a valid checksum is counted from its new bytes.
TEST(StampSummary, DamagedStorePagesGiveTheWalksResult) {
  struct Case {
    const char* name;
    void (*damage)(Page&);
    bool restamp;  // the damage comes with a valid checksum
  };
  const Case cases[] = {
      {"record byte flipped, checksum stale", [](Page& p) { p[kPageSize - 3] ^= 0x40; }, false},
      {"slot pointing past the page",
       [](Page& p) { store_u16(p.data() + kRowPageHeaderSize + 2, 0xFFF0); }, true},
      {"envelope ended",
       [](Page& p) {
         const uint16_t offset = load_u16(p.data() + kRowPageHeaderSize);
         store_u64(p.data() + offset + kEnvelopeEndedOffset, 3);
       },
       true},
      {"slot count lowered",
       [](Page& p) {
         store_u16(p.data() + kRowPageSlotCountOffset,
                   static_cast<uint16_t>(load_u16(p.data() + kRowPageSlotCountOffset) - 1));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageCache cache(PageStore::memory(), 2);
    BlobStore blobs = create_memory_blob_store();
    TableStorage table = two_column_table();
    uint64_t clock = 0;
    for (int n = 0; n < 600; ++n) {
      ASSERT_TRUE(append_row_version(cache, blobs, table, row(n), ++clock));
    }
    ASSERT_TRUE(cache.put_page(*table.tail_id, *table.cached_tail));
    ASSERT_TRUE(cache.flush_dirty_pages());
    const uint64_t victim = *table.first_page + 1;
    ASSERT_NE(table.tail_id, victim);
    ASSERT_EQ(count_visible_envelopes(cache, table, clock), 600u);
    ASSERT_FALSE(cache.is_resident(victim));

    Result<Page> page = cache.store().read_page(victim);
    ASSERT_TRUE(page) << error_text(page);
    c.damage(*page);
    if (c.restamp) stamp_page_checksum(*page);
    ASSERT_TRUE(cache.store().write_page(victim, *page));

    expect_same_counts(cache, table, clock, "after the damage");
    if (std::string(c.name) == "envelope ended") {
      EXPECT_EQ(count_visible_envelopes(cache, table, clock), 599u);
    }
  }
}

}  // namespace
}  // namespace zq
