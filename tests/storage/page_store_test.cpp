/*
 * Tests the page store in two modes: a development store that keeps pages in numbered chunk files
 * under a workspace directory, and an in-memory store. ScratchDirTest gives each test a fresh
 * directory, and DevelopmentStoreTest opens its store in the "ws" subdirectory.
 * ScopedFaultInjection counts, or fails on request, the write and fsync calls made while it is in
 * scope. The development tests follow pages through allocate, write, sync and reopen, check how
 * writes and flushes split at chunk boundaries, check what a failure leaves behind, and check that
 * symbolic links are refused and that an attached journal hook can stop a write. The memory tests
 * check zero-filled reads, the fault past the last page and wipes.
 */
#include "storage/page_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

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

// Builds views over the given pages without owning them, so the pages must outlive the views. A
// temporary passed inside a write_page_run call lives until the end of that full expression, which
// is long enough.
std::vector<PageView> views_of(const std::vector<Page>& pages) {
  return std::vector<PageView>(pages.begin(), pages.end());
}

class DevelopmentStoreTest : public ScratchDirTest {
 protected:
  fs::path root() const { return at("ws"); }

  // page_count is the number of pages the store starts with. Passing 0 makes allocate_page_id
  // start at 0, and reopening with 16385 makes count_pages report 16385.
  PageStore open_store(uint64_t page_count) {
    auto store = PageStore::open_chunk_directory(root(), page_count);
    EXPECT_TRUE(store) << error_text(store);
    return std::move(*store);
  }
};

// Chunk numbers are padded to at least five digits but never cut, so 123456 keeps all six. Page
// ids map to chunks by dividing by 16384: page 16383 gives 0 and page 16384 gives 1.
TEST(ChunkPaths, NamesPadChunkNumbersToFiveDigits) {
  EXPECT_EQ(make_chunk_path("/w", 0), fs::path("/w/chunks/chunk_00000.zqd"));
  EXPECT_EQ(make_chunk_path("/w", 123456), fs::path("/w/chunks/chunk_123456.zqd"));
  EXPECT_EQ(make_page_chunk_path("/w", 16383), fs::path("/w/chunks/chunk_00000.zqd"));
  EXPECT_EQ(make_page_chunk_path("/w", 16384), fs::path("/w/chunks/chunk_00001.zqd"));
}

TEST_F(DevelopmentStoreTest, PagesAcrossTheChunkBoundarySurviveSyncAndReopen) {
  {
    PageStore store = open_store(0);
    EXPECT_EQ(store.storage_mode(), "development");
    EXPECT_TRUE(store.writable());
    // Ids 0 through 16384 are allocated, which reaches exactly one page into chunk 1.
    for (uint64_t i = 0; i < 16385; ++i) ASSERT_EQ(store.allocate_page_id(), i);
    EXPECT_FALSE(fs::exists(root() / "chunks" / "chunk_00000.zqd"));  // allocation writes nothing

    ASSERT_TRUE(store.write_page(16383, page_image(16383, 0xA1)));
    // open_chunk_number follows the chunk of the last page written.
    EXPECT_EQ(store.development()->open_chunk_number(), 0u);
    ASSERT_TRUE(store.write_page(16384, page_image(16384, 0xB2)));
    EXPECT_EQ(store.development()->open_chunk_number(), 1u);
    // Each chunk written since the last sync is listed once, in ascending order, and a successful
    // sync empties the list.
    EXPECT_EQ(store.development()->touched_chunks(), (std::vector<uint64_t>{0, 1}));
    ASSERT_TRUE(store.sync_chunk_files());
    EXPECT_TRUE(store.development()->touched_chunks().empty());
  }
  // Page 16383 ends chunk 0 exactly; page 16384 starts chunk 1.
  EXPECT_EQ(fs::file_size(root() / "chunks" / "chunk_00000.zqd"), 67108864u);
  // Page 16383 sits at offset 16383 × 4096 = 67104768, so chunk 0 ends at 67108864. Chunk 1 holds
  // only page 16384, at offset 0.
  EXPECT_EQ(fs::file_size(root() / "chunks" / "chunk_00001.zqd"), 4096u);

  PageStore reopened = open_store(16385);
  EXPECT_EQ(reopened.count_pages(), 16385u);
  auto last_of_first = reopened.read_page(16383);
  auto first_of_second = reopened.read_page(16384);
  ASSERT_TRUE(last_of_first && first_of_second);
  EXPECT_EQ(*last_of_first, page_image(16383, 0xA1));
  EXPECT_EQ(*first_of_second, page_image(16384, 0xB2));
  EXPECT_EQ(fill_of(*reopened.read_page(0)), 0);  // the hole before page 16383 reads as zeros
}

TEST_F(DevelopmentStoreTest, RunAcrossTheChunkBoundaryIsOneWritePerChunk) {
  PageStore store = open_store(16390);
  std::vector<Page> pages;
  // Each page is filled with the low byte of its id, so every page differs from its neighbours.
  for (uint64_t id = 16380; id < 16390; ++id) pages.push_back(page_image(id, uint8_t(id)));
  ScopedFaultInjection faults;
  ASSERT_TRUE(store.write_page_run(16380, views_of(pages)));
  EXPECT_EQ(faults.count(FaultOp::Write), 2u);  // four pages into chunk 0, six into chunk 1
  auto all = store.read_all_pages();
  ASSERT_TRUE(all) << error_text(all);
  ASSERT_EQ(all->size(), 16390u);
  // read_all_pages returns one entry per page id, so the index equals the id.
  for (uint64_t id = 16380; id < 16390; ++id) EXPECT_EQ((*all)[id], pages[id - 16380]);
}

TEST_F(DevelopmentStoreTest, SyncFlushesTouchedChunksOnceAndKeepsThemWhenAFlushFails) {
  // 3 × 16384 pages make three chunks. Page 32768 is the first page of chunk 2 and page 5 is in
  // chunk 0, and the touched list is still sorted even though chunk 2 was written first.
  PageStore store = open_store(3 * 16384);
  ASSERT_TRUE(store.write_page(2 * 16384, page_image(2 * 16384, 2)));
  ASSERT_TRUE(store.write_page(5, page_image(5, 0)));
  EXPECT_EQ(store.development()->touched_chunks(), (std::vector<uint64_t>{0, 2}));

  ScopedFaultInjection faults;
  // The second fsync fails with EIO. The whole touched list stays as it was, even if one chunk was
  // already flushed, so the retry flushes both chunks.
  faults.fail_nth(FaultOp::Fsync, 2, EIO);
  auto failed = store.sync_chunk_files();
  EXPECT_EQ(error_text(failed).rfind("i/o error: Input/output error", 0), 0u) << error_text(failed);
  EXPECT_EQ(store.development()->touched_chunks(), (std::vector<uint64_t>{0, 2}));

  faults.reset_counts();
  ASSERT_TRUE(store.sync_chunk_files());
  // Both chunk files, then the directory entries of the new chunk files and of `chunks`.
  EXPECT_EQ(faults.count(FaultOp::Fsync), 4u);
  EXPECT_TRUE(store.development()->touched_chunks().empty());

  faults.reset_counts();
  ASSERT_TRUE(store.sync_chunk_files());
  EXPECT_EQ(faults.count(FaultOp::Fsync), 0u);  // nothing written since: nothing to flush
}

TEST_F(DevelopmentStoreTest, UnwrittenPagesFaultOrFailToFill) {
  PageStore store = open_store(0);
  // Page 0 has not been allocated yet, so the read faults before any file access.
  EXPECT_EQ(error_text(store.read_page(0)), "page fault: page 0 is not resident");
  ASSERT_EQ(store.allocate_page_id(), 0u);
  ASSERT_EQ(store.allocate_page_id(), 1u);
  // No chunk file yet: the system's not-found error.
  EXPECT_EQ(error_text(store.read_page(0)).rfind("i/o error: No such file or directory", 0), 0u);
  ASSERT_TRUE(store.write_page(0, page_image(0, 7)));
  // Writing page 0 creates chunk 0 with exactly 4096 bytes. Page 1 is allocated but lies past the
  // end of the file, so its read comes up short.
  EXPECT_EQ(error_text(store.read_page(1)), "i/o error: failed to fill whole buffer");
}

TEST_F(DevelopmentStoreTest, FailedWriteLeavesTheStoreUsableAndTheChunkTouched) {
  PageStore store = open_store(2);
  {
    ScopedFaultInjection faults;
    // Only the first write fails, and the error keeps the system code.
    faults.fail_nth(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(store.write_page(1, page_image(1, 1)).error().os_code(), ENOSPC);
  }
  // The chunk stays touched after the failed write, so the next sync still flushes it.
  EXPECT_EQ(store.development()->touched_chunks(), (std::vector<uint64_t>{0}));
  ASSERT_TRUE(store.write_page(1, page_image(1, 9)));
  EXPECT_EQ(fill_of(*store.read_page(1)), 9);
}

TEST_F(DevelopmentStoreTest, LinksInsideTheWorkspaceAreRefused) {
  // A symbolic link for `chunks` (to a real directory) is refused on open, read and write.
  {
    PageStore store = open_store(1);
    ASSERT_TRUE(store.write_page(0, page_image(0, 1)));
  }
  fs::rename(root() / "chunks", at("elsewhere"));
  fs::create_directory_symlink(at("elsewhere"), root() / "chunks");
  // The real chunks directory has been moved away and a link put in its place, so the open is
  // refused.
  EXPECT_FALSE(PageStore::open_chunk_directory(root(), 1));
  fs::remove(root() / "chunks");
  // With no chunks entry at all, the open still succeeds.
  PageStore store = open_store(1);
  fs::remove(root() / "chunks");
  fs::create_directory_symlink(at("elsewhere"), root() / "chunks");
  // The link is put in place after opening, so reads and writes check the directory again on every
  // call.
  EXPECT_EQ(store.read_page(0).error().os_code(), ENOTDIR);
  EXPECT_EQ(store.write_page(0, page_image(0, 2)).error().os_code(), ENOTDIR);

  // A symbolic link for a chunk file is not followed: the write fails and the target stays.
  fs::remove(root() / "chunks");
  fs::create_directory(root() / "chunks");
  fs::create_symlink(at("elsewhere") / "chunk_00000.zqd", root() / "chunks" / "chunk_00000.zqd");
  // ELOOP is the error an open that refuses to follow links gives for a link.
  EXPECT_EQ(store.write_page(0, page_image(0, 3)).error().os_code(), ELOOP);
  EXPECT_EQ(store.read_page(0).error().os_code(), ELOOP);
  // The link's target still holds the bytes of the first write.
  EXPECT_EQ(get(at("elsewhere") / "chunk_00000.zqd")[100], 1);
}

TEST_F(DevelopmentStoreTest, CurrentChunkPageIsReadOnlyThroughRealDirectoriesAndFiles) {
  {
    PageStore store = open_store(1);
    ASSERT_TRUE(store.write_page(0, page_image(0, 4)));
  }
  // read_current_chunk_page reads a page straight from its chunk file, with no store open.
  auto page = read_current_chunk_page(root(), 0);
  ASSERT_TRUE(page) << error_text(page);
  EXPECT_EQ(fill_of(*page), 4);

  const fs::path chunks = root() / "chunks";
  const fs::path chunk = chunks / "chunk_00000.zqd";
  fs::rename(chunk, at("chunk_copy"));
  fs::create_symlink(at("chunk_copy"), chunk);
  // A link to a regular file is refused with the same text as a directory, so the file itself must
  // be a real regular file.
  EXPECT_EQ(error_text(read_current_chunk_page(root(), 0)),
            "data corruption: expected regular journal file: " + chunk.string());
  fs::remove(chunk);
  fs::create_directory(chunk);
  EXPECT_EQ(error_text(read_current_chunk_page(root(), 0)),
            "data corruption: expected regular journal file: " + chunk.string());
  fs::remove(chunk);
  // A missing file is reported with the system code rather than as corruption.
  EXPECT_EQ(read_current_chunk_page(root(), 0).error().os_code(), ENOENT);

  fs::rename(chunks, at("real_chunks"));
  fs::create_directory_symlink(at("real_chunks"), chunks);
  EXPECT_EQ(error_text(read_current_chunk_page(root(), 0)),
            "data corruption: expected real journal directory: " + chunks.string());
}

// Records the page ids it sees and refuses one of them.
class RecordingJournal : public PageWriteJournal {
 public:
  // seen is not owned and must outlive the journal.
  explicit RecordingJournal(std::vector<uint64_t>* seen, uint64_t refuse)
      : seen_(seen), refuse_(refuse) {}
  // The last argument would produce the page and is not used here. A failed status stops that
  // page's write.
  Status before_page_write(const fs::path&, uint64_t page_id,
                           FunctionRef<Result<Page>()>) override {
    seen_->push_back(page_id);
    if (page_id == refuse_) {
      return fail(DbError::resource_limit(
          "commit log byte limit reached; reduce transaction or prune history"));
    }
    return ok();
  }

 private:
  std::vector<uint64_t>* seen_;
  uint64_t refuse_;
};

TEST_F(DevelopmentStoreTest, AttachedJournalSeesEveryPageFirstAndCanStopTheWrite) {
  PageStore store = open_store(4);
  // Every page is first written with fill 1, so later reads show which pages were rewritten.
  ASSERT_TRUE(store.write_page_run(
      0, views_of({page_image(0, 1), page_image(1, 1), page_image(2, 1), page_image(3, 1)})));
  std::vector<uint64_t> seen;
  store.development()->attach_journal(std::make_unique<RecordingJournal>(&seen, 2));

  // With a journal attached, a run is written page by page, each page after its hook.
  ScopedFaultInjection faults;
  std::vector<Page> run = {page_image(1, 5), page_image(2, 5), page_image(3, 5)};
  // Page 1 passes the hook and is written, page 2 is refused, and page 3 never reaches the hook.
  auto refused = store.write_page_run(1, views_of(run));
  EXPECT_EQ(error_text(refused),
            "query resource limit exceeded: commit log byte limit reached; reduce transaction or "
            "prune history");
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));
  // Only page 1 was written, so the refused run issued one write.
  EXPECT_EQ(faults.count(FaultOp::Write), 1u);
  EXPECT_EQ(fill_of(*store.read_page(1)), 5);
  EXPECT_EQ(fill_of(*store.read_page(2)), 1);  // refused: never written
  EXPECT_EQ(fill_of(*store.read_page(3)), 1);

  // detach_journal hands back the journal that was attached.
  EXPECT_NE(store.development()->detach_journal(), nullptr);
  EXPECT_FALSE(store.development()->has_journal());
  ASSERT_TRUE(store.write_page(2, page_image(2, 6)));
  EXPECT_EQ(seen.size(), 2u);  // detached: no hook any more
}

TEST(MemoryStore, PagesReadAsZerosUntilWrittenAndWritesStopAtTheEnd) {
  PageStore store = PageStore::memory();
  EXPECT_EQ(store.storage_mode(), "memory");
  EXPECT_EQ(error_text(store.read_page(0)), "page fault: page 0 is not resident");
  ASSERT_EQ(store.allocate_page_id(), 0u);
  ASSERT_EQ(store.allocate_page_id(), 1u);
  Page zero{};
  // A page that is allocated but never written reads as zeros.
  EXPECT_EQ(*store.read_page(1), zero);

  std::vector<Page> run = {page_image(1, 3), page_image(2, 3)};
  // Only pages 0 and 1 exist, so the run fails at page 2 after page 1 has been written.
  EXPECT_EQ(error_text(store.write_page_run(1, views_of(run))),
            "page fault: page 2 is not resident");
  EXPECT_EQ(fill_of(*store.read_page(1)), 3);  // the page before the fault stays written
  EXPECT_EQ(store.count_pages(), 2u);
  auto all = store.read_all_pages();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_TRUE(store.sync_chunk_files());  // nothing to flush
}

// Pages kept in blocks read back as a plain list of pages would: every id across the heap
// blocks, the step to huge-page regions and the boundary between two regions keeps what was last
// written to it, a page never written reads as zeros, and the page after the last is a fault.
TEST(MemoryStore, PagesAcrossBlocksKeepTheirOwnBytes) {
  // 1200 pages cover the ids from 0 up to 1199, including every id in the list below.
  constexpr uint64_t kPages = 1200;
  PageStore store = PageStore::memory();
  std::vector<Page> expected;
  for (uint64_t id = 0; id < kPages; ++id) {
    ASSERT_EQ(store.allocate_page_id(), id);
    expected.push_back(Page{});
    if (id % 3 == 0) {
      // Taking the id modulo 251 keeps the fill within a byte.
      expected[id] = page_image(id, static_cast<uint8_t>(id % 251));
      ASSERT_TRUE(store.write_page(id, expected[id]));
    }
  }
  // Some of these ids were already written in the every-third pass (0, 63, 513, 1023), so they
  // test an overwrite. The rest (64, 127, 128, 511, 512, 1024, 1199) test a first write.
  for (const uint64_t id :
       std::initializer_list<uint64_t>{0, 63, 64, 127, 128, 511, 512, 513, 1023, 1024, kPages - 1}) {
    expected[id] = page_image(id, 0x5A);
    ASSERT_TRUE(store.write_page(id, expected[id]));
  }
  EXPECT_EQ(store.count_pages(), kPages);
  for (uint64_t id = 0; id < kPages; ++id) {
    auto read = store.read_page(id);
    ASSERT_TRUE(read);
    ASSERT_EQ(*read, expected[id]) << "page " << id;
  }
  auto all = store.read_all_pages();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, expected);
  EXPECT_EQ(error_text(store.read_page(kPages)),
            "page fault: page " + std::to_string(kPages) + " is not resident");

  // A wipe reaches the pages in every kind of block.
  store.memory_store()->wipe_pages();
  // The ids checked include the first and last pages and the pair 511 and 512.
  for (const uint64_t id : std::initializer_list<uint64_t>{0, 511, 512, kPages - 1}) {
    EXPECT_EQ(*store.read_page(id), Page{}) << "page " << id;
  }
}

}  // namespace
}  // namespace zq
