/*
 * Tests appending, reading, ending and walking row versions in a table's page chain, whose last
 * page (the tail) is held as a private copy on the table and not in the cache until a publish puts
 * it there. Helpers build tables of integer columns, list a chain's page ids, publish a tail and
 * rewrite page links; the fixture gives each test a 64-page cache over a memory store and a memory
 * blob store. Each test appends through append_row_version before reading, ending or walking,
 * since those calls act on the chain, tail and counts that appends set up. Corruption tests damage
 * a built chain and compare the error each walk reports.
 */
#include "storage/table_storage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/endian.h"
#include "platform/fault_injection.h"
#include "storage/row_page.h"
#include "storage/table_scan.h"
#include "support/columnar_encoder.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

using testing::error_text;

// A table of `width` integer columns: a row of it takes 26 + 9 * width bytes.
TableStorage make_table(size_t width) {
  TableStorage table;
  for (size_t i = 0; i < width; ++i) table.columns.push_back("c" + std::to_string(i));
  return table;
}

std::vector<Value> int_row(size_t width, int64_t seed) {
  std::vector<Value> row;
  // Values are seed * 1000 + column, so rows differ across seeds while width stays under 1000:
  // seed 3 of width 2 gives 3000 and 3001.
  for (size_t i = 0; i < width; ++i) row.push_back(Value::integer(seed * 1000 + int64_t(i)));
  return row;
}

// The page ids of a chain in order, read from the cached tail and the cache.
std::vector<uint64_t> chain_pages(PageCache& cache, const TableStorage& table) {
  std::vector<uint64_t> pages;
  for (std::optional<uint64_t> p = table.first_page; p;) {
    pages.push_back(*p);
    // The tail's link lives in the table's private copy, so the walk stops here instead of asking
    // the cache for a page that may not be resident.
    if (table.tail_id == p && table.cached_tail) break;
    // Every other page's next link is read through the cache, which loads the page from the store
    // if it is not resident.
    p = *cache.with_page(*p, [](CachedPage& page) -> Result<std::optional<uint64_t>> {
      return read_row_page_next(page.bytes());
    });
  }
  return pages;
}

// What a publish does to one table: the tail copy goes to the cache, dirty pages to the store.
void publish_tail(PageCache& cache, const TableStorage& table) {
  // The tail copy is put first so that the flush writes it out with the other dirty pages.
  ASSERT_TRUE(cache.put_page(*table.tail_id, *table.cached_tail));
  ASSERT_TRUE(cache.flush_dirty_pages());
}

void set_link(PageCache& cache, uint64_t page_id, std::optional<uint64_t> next) {
  ASSERT_TRUE(cache.with_page(page_id, [&](CachedPage& page) -> Status {
    set_next_page_link(page.mutable_bytes(), next);
    return ok();
  }));
}

uint64_t count_versions(PageCache& cache, const TableStorage& table, const BlobStore& blobs) {
  uint64_t n = 0;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void;
  // a failed walk still returns the count reached so far, ended versions included.
  EXPECT_TRUE(walk_table_chain(cache, table, blobs,
                               [&](RowAddress, const RowEnvelope&, std::vector<Value>&) -> Status {
                                 ++n;
                                 return ok();
                               }));
  return n;
}

class TableStorageTest : public ::testing::Test {
 protected:
  // A memory store takes full tails directly, without a cache slot, so most pages of these chains
  // never become resident.
  PageCache cache{PageStore::memory(), 64};
  BlobStore blobs = create_memory_blob_store();
};

TEST_F(TableStorageTest, AppendsAcrossPageBoundariesReadEveryAddressBack) {
  TableStorage table = make_table(2);
  std::vector<RowAddress> addresses;
  std::vector<std::vector<Value>> rows;
  for (int64_t i = 0; i < 400; ++i) {
    // Texts over 16 bytes go to the blob store; every fifth one stays inline.
    std::string body = i % 5 == 0 ? "short" : std::string(200 + i, char('a' + i % 26));
    rows.push_back({Value::integer(i), Value::text(body)});
    const auto address = append_row_version(cache, blobs, table, rows.back(), uint64_t(i + 1));
    ASSERT_TRUE(address) << error_text(address);
    // The first append creates the chain, so the first page is also the tail and the version sits
    // at slot 0 of it.
    if (i == 0) {
      EXPECT_EQ(table.first_page, table.tail_id);
      EXPECT_EQ(*address, make_row_address(*table.first_page, 0));
    }
    addresses.push_back(*address);
  }
  EXPECT_EQ(table.row_versions, 400u);
  const std::vector<uint64_t> pages = chain_pages(cache, table);
  ASSERT_GE(pages.size(), 4u);
  EXPECT_EQ(pages.front(), *table.first_page);
  EXPECT_EQ(pages.back(), *table.tail_id);
  // Every full page went straight to the memory store, stamped (the cache holds no dirty copy);
  // the tail stays outside both.
  for (size_t i = 0; i + 1 < pages.size(); ++i) {
    EXPECT_FALSE(cache.is_dirty(pages[i]));
    EXPECT_TRUE(cache.store().trusted_page(pages[i]).has_value());
  }
  // Before any publish the tail exists only as the table's copy.
  EXPECT_FALSE(cache.is_resident(*table.tail_id));

  for (size_t i = 0; i < rows.size(); ++i) {
    const auto version = read_row_version(cache, table, blobs, addresses[i]);
    ASSERT_TRUE(version) << i << ": " << error_text(version);
    EXPECT_EQ(version->values, rows[i]);
    // The creation stamp is the one passed to the append and an ended stamp of 0 marks a live
    // version.
    EXPECT_EQ(version->envelope, (RowEnvelope{i + 1, 0, 0}));
  }
  // The walk meets the versions in append order.
  std::vector<RowAddress> walked;
  ASSERT_TRUE(walk_table_chain(
      cache, table, blobs, [&](RowAddress a, const RowEnvelope&, std::vector<Value>&) -> Status {
        walked.push_back(a);
        return ok();
      }));
  EXPECT_EQ(walked, addresses);
}

TEST_F(TableStorageTest, RecordOverPageCapacityIsRefusedBeforeAnyPageExists) {
  // 449 columns: 26 + 448 * 9 + (3 + 3) = 4064 bytes fit; one more text byte does not.
  TableStorage table = make_table(449);
  std::vector<Value> row = int_row(448, 1);
  row.push_back(Value::text("abc"));
  // The record that fills the page exactly is accepted.
  ASSERT_TRUE(append_row_version(cache, blobs, table, row, 1));
  row.back() = Value::text("abcd");
  EXPECT_EQ(error_text(append_row_version(cache, blobs, table, row, 2)),
            "schema error: record of 4065 bytes exceeds page capacity (4064)");
  // The refused append leaves the version count as it was.
  EXPECT_EQ(table.row_versions, 1u);

  // On a table with no pages the refusal comes before any page is made, so no first page or tail
  // copy appears.
  TableStorage empty = make_table(449);
  EXPECT_FALSE(append_row_version(cache, blobs, empty, row, 3));
  EXPECT_FALSE(empty.first_page);
  EXPECT_FALSE(empty.cached_tail);
}

TEST_F(TableStorageTest, ReadOfARecordWithAnotherFieldCountIsCorruption) {
  TableStorage table = make_table(2);
  const auto address = append_row_version(cache, blobs, table, int_row(2, 1), 1);
  ASSERT_TRUE(address);
  // A column added after the write makes the stored record's field count disagree with the table,
  // which the read reports as corruption.
  table.columns.push_back("extra");
  EXPECT_EQ(error_text(read_row_version(cache, table, blobs, *address)),
            "data corruption: record field count does not match table columns");
  // Adding one to the address moves past the only slot of this page, and the slot bounds check
  // refuses it.
  EXPECT_EQ(error_text(read_row_version(cache, table, blobs, *address + 1)),
            "offset 1 out of bounds for region of 1 bytes");
}

TEST_F(TableStorageTest, EndingStampsRowPagesTailAndColdPagesInPlace) {
  TableStorage table = make_table(100);  // 926-byte rows: four per page
  std::vector<RowAddress> addresses;
  // Nine rows at four per page fill pages 0 and 1 and leave one row on the tail, page 2.
  for (int64_t i = 0; i < 9; ++i) {
    addresses.push_back(*append_row_version(cache, blobs, table, int_row(100, i), i + 1));
  }
  ASSERT_EQ(chain_pages(cache, table).size(), 3u);
  // One version on a cached page, one on the tail.
  ASSERT_TRUE(end_row_version(cache, table, addresses[1], 50));
  ASSERT_TRUE(end_row_version(cache, table, addresses[8], 51));
  EXPECT_EQ(read_row_version(cache, table, blobs, addresses[1])->envelope.ended, 50u);
  EXPECT_EQ(read_row_version(cache, table, blobs, addresses[8])->envelope.ended, 51u);
  EXPECT_EQ(read_row_version(cache, table, blobs, addresses[0])->envelope.ended, 0u);
  // Ending a version builds the table's page-ownership set, which tells whether an address's page
  // belongs to this chain.
  EXPECT_TRUE(table.page_ownership.built());

  // A page added after the ownership walk is owned too.
  for (int64_t i = 9; i < 13; ++i) {
    addresses.push_back(*append_row_version(cache, blobs, table, int_row(100, i), i + 1));
  }
  EXPECT_TRUE(end_row_version(cache, table, addresses[12], 52));

  // An address of another table's page stamps nothing.
  TableStorage other = make_table(100);
  const RowAddress foreign = *append_row_version(cache, blobs, other, int_row(100, 0), 60);
  // The foreign page is published so it exists in the cache like any page; it is still refused
  // because it is not on this table's chain.
  publish_tail(cache, other);
  EXPECT_EQ(error_text(end_row_version(cache, table, foreign, 53)),
            "data corruption: record address " + std::to_string(foreign) +
                " points outside its table page chain");
  EXPECT_EQ(read_row_version(cache, other, blobs, foreign)->envelope.ended, 0u);
}

TEST_F(TableStorageTest, ColdPagesOfTheChainAreReadAndStamped) {
  using testing::build_columnar_page;
  using testing::encode_int_column;
  // A chain of a cold page (id 0) followed by a row page that is the tail (id 1).
  TableStorage table = make_table(1);
  // Page ids are allocated in order, so the columnar page gets 0 and the row-page tail gets 1.
  ASSERT_EQ(*cache.allocate_page_id(), 0u);
  testing::ColumnarPageRecipe recipe;
  recipe.page_id = 0;
  recipe.next = 1;
  recipe.envelopes = {{1, 0, 0}, {2, 0, 0}};
  recipe.columns = {{1, encode_int_column({10, 20})}};
  const auto cold = build_columnar_page(recipe);
  Page cold_page;
  std::copy(cold.begin(), cold.end(), cold_page.begin());
  ASSERT_TRUE(cache.put_page(0, cold_page));
  ASSERT_EQ(*cache.allocate_page_id(), 1u);
  // The table is described by hand: the cold page count and the two cold versions must match what
  // the chain holds or the walks report corruption.
  table.first_page = 0;
  table.tail_id = 1;
  table.cached_tail = std::make_unique<Page>(create_row_page(1));
  table.cold_pages = 1;
  table.row_versions = 2;
  // The new version goes to slot 0 of the tail, after the two cold versions.
  ASSERT_TRUE(append_row_version(cache, blobs, table, {Value::integer(30)}, 3));

  std::vector<std::pair<RowAddress, Value>> seen;
  ASSERT_TRUE(walk_table_chain(
      cache, table, blobs, [&](RowAddress a, const RowEnvelope&, std::vector<Value>& v) -> Status {
        seen.emplace_back(a, v[0]);
        return ok();
      }));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(make_row_address(0, 0), Value::integer(10)));
  EXPECT_EQ(seen[1], std::make_pair(make_row_address(0, 1), Value::integer(20)));
  EXPECT_EQ(seen[2], std::make_pair(make_row_address(1, 0), Value::integer(30)));

  // Ending a version on a cold page stamps its envelope in place, which leaves the cached page
  // dirty.
  ASSERT_TRUE(end_row_version(cache, table, make_row_address(0, 1), 9));
  EXPECT_EQ(read_row_version(cache, table, blobs, make_row_address(0, 1))->envelope.ended, 9u);
  EXPECT_TRUE(cache.is_dirty(0));
  EXPECT_EQ(*cache.with_page(0,
                             [](CachedPage& p) -> Result<uint64_t> {
                               return load_u64(p.bytes().data() + 38 + 24);
                             }),
            9u);
  // Slot 2 is past the cold page's two envelopes.
  EXPECT_EQ(error_text(end_row_version(cache, table, make_row_address(0, 2), 9)),
            "offset 2 out of bounds for region of 2 bytes");

  // The same chain declaring no cold page.
  table.cold_pages = 0;
  // The ownership set built while one cold page was declared is dropped, so the next check sees
  // the new declaration.
  table.page_ownership.reset();
  EXPECT_EQ(error_text(read_row_version(cache, table, blobs, make_row_address(0, 0))),
            "data corruption: table contains an undeclared cold page");
  EXPECT_EQ(error_text(walk_table_envelopes(cache, table,
                                            [](RowAddress, const RowEnvelope&) { return ok(); })),
            "data corruption: table contains an undeclared cold page");
}

// The mend: a full tail leaves the table only after the cache took it.
class TableStorageOnDiskTest : public testing_platform::ScratchDirTest {};

TEST_F(TableStorageOnDiskTest, FailedHandOffOfAFullTailKeepsItAsTheTail) {
  auto store = PageStore::create_chunk_directory(dir_);
  ASSERT_TRUE(store);
  // A one-page cache: placing a second page needs page 0 written back first.
  PageCache cache(std::move(*store), 1);
  BlobStore blobs = create_memory_blob_store();
  TableStorage table = make_table(100);
  uint64_t stamp = 0;
  // Two pages: page 0 went to the cache dirty, page 1 is the tail.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(append_row_version(cache, blobs, table, int_row(100, i), ++stamp));
  for (int i = 5; i < 8; ++i)
    ASSERT_TRUE(append_row_version(cache, blobs, table, int_row(100, i), ++stamp));
  ASSERT_EQ(table.tail_id, 1u);
  ASSERT_TRUE(cache.is_dirty(0));
  // A copy of the full tail, to show a failed hand-off leaves it untouched.
  const Page tail_before = *table.cached_tail;

  {
    // Handing page 1 over needs room: page 0 must be written back, and that write fails.
    ScopedFaultInjection faults;
    // The first store write fails with ENOSPC, which is the write-back of page 0.
    faults.fail_nth(FaultOp::Write, 1, ENOSPC);
    const auto failed = append_row_version(cache, blobs, table, int_row(100, 8), ++stamp);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_code(), ENOSPC);
  }
  // The failed append changes nothing: the same tail, bytes and count, and page 0 still dirty.
  EXPECT_EQ(table.tail_id, 1u);
  EXPECT_EQ(*table.cached_tail, tail_before);
  EXPECT_EQ(table.row_versions, 8u);
  EXPECT_TRUE(cache.is_dirty(0));

  // The next append links the same tail onward and the chain stays whole.
  std::vector<RowAddress> later;
  // The first of these appends retries the hand-off of page 1 and links it onward.
  for (int i = 8; i < 12; ++i)
    later.push_back(*append_row_version(cache, blobs, table, int_row(100, i), ++stamp));
  EXPECT_EQ(table.row_versions, 12u);
  EXPECT_EQ(count_versions(cache, table, blobs), 12u);
  EXPECT_EQ(read_row_version(cache, table, blobs, later.front())->values, int_row(100, 8));
  // The ownership walk also accepts the chain built after the failure.
  ASSERT_TRUE(build_page_ownership_set(cache, table));
}

// A full tail handed to a memory store goes straight into it (no cache slot); a workspace store
// gets it through the cache. The same appends and ending stamps, with a publish in the middle
// that makes a tail resident, leave the same page bytes in both stores and the same chain.
TEST_F(TableStorageOnDiskTest, FullTailsReachAMemoryStoreAsTheCacheWouldWriteThem) {
  auto on_disk = PageStore::create_chunk_directory(dir_);
  ASSERT_TRUE(on_disk);
  PageCache through_cache(std::move(*on_disk), 8);
  PageCache direct(PageStore::memory(), 8);
  BlobStore blobs = create_memory_blob_store();
  TableStorage cached_table = make_table(7);
  TableStorage direct_table = make_table(7);
  uint64_t stamp = 0;
  std::vector<RowAddress> addresses;
  // Each append gets its own stamp, the same in both tables, so the two chains receive identical
  // writes.
  for (int i = 0; i < 3000; ++i) {
    ++stamp;
    const auto a = append_row_version(through_cache, blobs, cached_table, int_row(7, i), stamp);
    const auto b = append_row_version(direct, blobs, direct_table, int_row(7, i), stamp);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(*a, *b);
    addresses.push_back(*a);
    // Every seventh append ends the version at half its index, for example i = 3 ends
    // addresses[1], so stamps land on pages already handed off as well as on the tail; each end
    // takes a fresh stamp.
    if (i % 7 == 3) {
      const RowAddress ended = addresses[static_cast<size_t>(i) / 2];
      ++stamp;
      ASSERT_TRUE(end_row_version(through_cache, cached_table, ended, stamp));
      ASSERT_TRUE(end_row_version(direct, direct_table, ended, stamp));
    }
    // The publish makes the tail resident in both caches, so its later hand-off starts from a
    // cached page rather than a private copy only.
    if (i == 1500) {
      publish_tail(through_cache, cached_table);
      publish_tail(direct, direct_table);
    }
  }
  // A final publish puts every page, the last tail included, in both stores before their bytes are
  // compared.
  publish_tail(through_cache, cached_table);
  publish_tail(direct, direct_table);
  const auto expected = through_cache.store().read_all_pages();
  const auto actual = direct.store().read_all_pages();
  ASSERT_TRUE(expected && actual);
  ASSERT_GT(expected->size(), 20u);
  ASSERT_EQ(actual->size(), expected->size());
  for (size_t id = 0; id < expected->size(); ++id) {
    ASSERT_EQ((*actual)[id], (*expected)[id]) << "page " << id;
    // Every page in the memory store carries a checksum that verifies for its id.
    ASSERT_TRUE(verify_page_checksum(id, (*actual)[id])) << "page " << id;
  }
  EXPECT_EQ(count_versions(direct, direct_table, blobs), 3000u);
  EXPECT_EQ(chain_pages(direct, direct_table), chain_pages(through_cache, cached_table));
}

// Corruption of a chain of three pages 0 -> 1 -> 2 (the tail), as found by the scans' walk and by
// the page-ownership walk of end_row_version.
TEST_F(TableStorageTest, ChainCorruptionIsFoundByBothWalks) {
  struct Case {
    const char* name;
    void (*damage)(PageCache&, TableStorage&);
    const char* walk_error;       // "" = the walk succeeds
    const char* ownership_error;  // "" = the ownership walk succeeds
  };
  const std::vector<Case> cases = {
      {"loop back without passing the tail", [](PageCache& c, TableStorage&) { set_link(c, 1, 0); },
       "data corruption: page chain longer than total page count (cycle?)",
       "data corruption: cyclic table page chain"},
      {"tail links onward",
       [](PageCache&, TableStorage& t) { set_next_page_link(*t.cached_tail, 0); },
       "data corruption: table tail page links to another page",
       "data corruption: table tail page links to another page"},
      {"chain ends before its tail",
       [](PageCache& c, TableStorage&) { set_link(c, 1, std::nullopt); },
       "data corruption: table page chain does not reach its declared tail",
       "data corruption: table page chain does not reach its declared tail"},
      {"more versions declared than stored",
       [](PageCache&, TableStorage& t) { t.row_versions += 1; },
       "data corruption: manifest declares 10 record version(s), page chain contains 9", ""},
      {"cold pages declared but absent", [](PageCache&, TableStorage& t) { t.cold_pages = 2; },
       "data corruption: manifest declares 2 cold page(s), page chain contains 0",
       "data corruption: manifest declares 2 cold page(s), page chain contains 0"},
      {"link beyond the store", [](PageCache& c, TableStorage&) { set_link(c, 1, 77); },
       "page fault: page 77 is not resident",
       "data corruption: table page 77 is outside the 3-page backend"},
      {"compaction cursor off the chain",
       [](PageCache&, TableStorage& t) { t.compaction_cursor = 5; }, "",
       "data corruption: table compaction cursor is outside its page chain"},
      {"unknown page type",
       [](PageCache& c, TableStorage&) {
         ASSERT_TRUE(c.with_page(1, [](CachedPage& p) -> Status {
           p.mutable_bytes()[kPageTypeOffset] = 9;
           return ok();
         }));
       },
       "invalid page type discriminant: 0x09", "invalid page type discriminant: 0x09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageCache cache(PageStore::memory(), 64);
    TableStorage table = make_table(100);
    for (int64_t i = 0; i < 9; ++i)
      ASSERT_TRUE(append_row_version(cache, blobs, table, int_row(100, i), i + 1));
    // Nine 100-column rows at four per page give pages 0, 1 and 2.
    ASSERT_EQ(chain_pages(cache, table), (std::vector<uint64_t>{0, 1, 2}));
    // The count's stamp summary is made before the damage, so the count meets it afterwards.
    ASSERT_EQ(count_visible_envelopes(cache, table, 100), 9u);
    c.damage(cache, table);
    EXPECT_EQ(error_text(count_visible_envelopes(cache, table, 100)),
              *c.walk_error ? c.walk_error : "<ok>");
    uint64_t met = 0;
    const Status walked = walk_table_envelopes(
        cache, table, [&](RowAddress, const RowEnvelope&) -> Status { return ++met, ok(); });
    EXPECT_EQ(error_text(walked), *c.walk_error ? c.walk_error : "<ok>");
    EXPECT_EQ(error_text(walk_table_chain(
                  cache, table, blobs,
                  [](RowAddress, const RowEnvelope&, std::vector<Value>&) { return ok(); })),
              *c.walk_error ? c.walk_error : "<ok>");
    EXPECT_EQ(error_text(build_page_ownership_set(cache, table)),
              *c.ownership_error ? c.ownership_error : "<ok>");
    // The set is marked built only when its walk succeeds.
    EXPECT_EQ(table.page_ownership.built(), *c.ownership_error == '\0');
  }
}

TEST_F(TableStorageTest, LoopIsCaughtWhenTheWalkEntersPageCountPlusTwo) {
  TableStorage table = make_table(100);
  // Nine rows give pages 0 and 1 of four rows each and the tail, page 2, with one.
  for (int64_t i = 0; i < 9; ++i)
    ASSERT_TRUE(append_row_version(cache, blobs, table, int_row(100, i), i + 1));
  set_link(cache, 1, 0);
  // Pages 0, 1, 0, 1 are entered (total + 1 = 4 steps) before the fifth fails.
  uint64_t rows = 0;
  EXPECT_EQ(
      error_text(walk_table_envelopes(
          cache, table, [&](RowAddress, const RowEnvelope&) -> Status { return ++rows, ok(); })),
      "data corruption: page chain longer than total page count (cycle?)");
  // Four entered pages of four rows each make 16 visitor calls before the walk stops.
  EXPECT_EQ(rows, 16u);
}

TEST_F(TableStorageTest, TableWithoutPagesWalksNothingAndChecksItsCounts) {
  TableStorage table = make_table(1);
  // A table without pages walks nothing, and its ownership walk succeeds on the empty chain.
  EXPECT_EQ(count_versions(cache, table, blobs), 0u);
  EXPECT_TRUE(build_page_ownership_set(cache, table));
  // Declaring three versions makes the walk's closing count check fail, with no page read at all.
  table.row_versions = 3;
  EXPECT_EQ(error_text(walk_table_envelopes(cache, table,
                                            [](RowAddress, const RowEnvelope&) { return ok(); })),
            "data corruption: manifest declares 3 record version(s), page chain contains 0");
}

TEST_F(TableStorageTest, AWalkOfOnlyTheCachedTailDoesNotTouchTheCache) {
  TableStorage table = make_table(1);
  for (int64_t i = 0; i < 3; ++i)
    ASSERT_TRUE(append_row_version(cache, blobs, table, {Value::integer(i)}, i + 1));
  EXPECT_EQ(count_versions(cache, table, blobs), 3u);
  // The chain is only the tail, so the walk reads the table's copy and no page becomes resident.
  EXPECT_EQ(cache.resident_pages(), 0u);
}

TEST_F(TableStorageTest, LoadTableRowsHandsOverEndedVersionsToo) {
  TableStorage table = make_table(1);
  for (int64_t i = 0; i < 3; ++i)
    ASSERT_TRUE(append_row_version(cache, blobs, table, {Value::integer(i)}, i + 1));
  // Address (0, 1) is the second version, made at stamp 2.
  ASSERT_TRUE(end_row_version(cache, table, make_row_address(0, 1), 7));
  std::vector<std::pair<uint64_t, uint64_t>> stamps;
  ASSERT_TRUE(walk_table_chain(
      cache, table, blobs,
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>&) -> Status {
        stamps.emplace_back(envelope.created, envelope.ended);
        return ok();
      }));
  // Ended versions are handed to the visitor with their end stamps, not skipped.
  EXPECT_EQ(stamps, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 0}, {2, 7}, {3, 0}}));
  // The visitor's first error ends the walk.
  int calls = 0;
  EXPECT_EQ(error_text(walk_table_chain(
                cache, table, blobs,
                [&](RowAddress, const RowEnvelope&, std::vector<Value>&) -> Status {
                  ++calls;
                  // The visitor's error is passed back unchanged by the walk.
                  return fail(DbError::query("stop"));
                })),
            "query parse error: stop");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zq
