/*
 * Tests undo capture in a journaled store. Before a chunk page is first overwritten in a
 * transaction, its begin-time image is saved in the undo directory as a checksummed file named by
 * the page id in 20 digits, and a charge is added against the byte limits. A page is charged and
 * marked captured once per transaction, so later writes cost nothing. Pages allocated in the
 * transaction are charged but get no file. The tests also cover the limits, failures that leave
 * the page unwritten, and a store opened without a journal.
 */
#include "journal/undo_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "journal/journal_workspace.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::begin_fill;
using testing::error_text;
using testing::fill_of;
using testing::kBeginCharge;
using testing::kBeginPages;
namespace fs = std::filesystem;
using testing::page_image;
using UndoCaptureTest = testing::JournalWorkspaceTest;

// Both the transaction limit and the retained-log limit report this same text.
constexpr char kByteLimitText[] =
    "query resource limit exceeded: commit log byte limit reached; reduce transaction or prune "
    "history";

TEST_F(UndoCaptureTest, FirstOverwriteSavesTheImageFromBeginOnce) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->write_chunk_page(3, page_image(3, 0xA1)));
  // The second write finds page 3 already captured, so it neither saves again nor adds a charge.
  ASSERT_TRUE(store->write_chunk_page(3, page_image(3, 0xA2)));
  EXPECT_EQ(names_in(undo()), std::vector<std::string>{"00000000000000000003"});
  Result<std::vector<uint8_t>> saved = read_checksummed_file(undo() / "00000000000000000003");
  ASSERT_TRUE(saved) << error_text(saved);
  const Page begin = page_image(3, begin_fill(3));
  EXPECT_EQ(*saved, std::vector<uint8_t>(begin.begin(), begin.end()));
  EXPECT_EQ(fill_of(chunk_page(3)), 0xA2);
  // Each capture adds 4128 to charged; this single capture is the only addition.
  EXPECT_EQ(state_of(*store).charged, kBeginCharge + 4128);
  EXPECT_EQ(state_of(*store).captured_pages, (std::set<uint64_t>{3}));
}

TEST_F(UndoCaptureTest, PagesCreatedInTheTransactionAreChargedButNotSaved) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  for (uint64_t id : {store->allocate_page_id(), store->allocate_page_id()}) {
    ASSERT_TRUE(store->write_chunk_page(id, page_image(id, 0xB0)));
  }
  EXPECT_TRUE(names_in(undo()).empty());
  EXPECT_EQ(state_of(*store).charged, kBeginCharge + 2 * 4128);
  // New pages 5 and 6 enter captured_pages like saved ones, so a later write to them is not
  // charged again.
  EXPECT_EQ(state_of(*store).captured_pages, (std::set<uint64_t>{5, 6}));
}

TEST_F(UndoCaptureTest, RunWritesAreCapturedPageByPage) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  const Page pages[] = {page_image(1, 0xC1), page_image(2, 0xC2), page_image(3, 0xC3)};
  const PageView views[] = {pages[0], pages[1], pages[2]};
  // A run of three pages yields three separate undo files, one per page id.
  ASSERT_TRUE(store->write_chunk_page_run(1, views));
  EXPECT_EQ(names_in(undo()),
            (std::vector<std::string>{"00000000000000000001", "00000000000000000002",
                                      "00000000000000000003"}));
}

TEST_F(UndoCaptureTest, AChargeBeyondTheTransactionLimitLeavesThePageUnwritten) {
  // The first field allows exactly two captures: kBeginCharge + 2 × 4128 = kBeginCharge + 8256.
  auto store = open_journaled_store({kBeginCharge + 8256, 1u << 30, 4096});
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->write_chunk_page(0, page_image(0, 0xD0)));
  ASSERT_TRUE(store->write_chunk_page(1, page_image(1, 0xD1)));  // reaches the limit exactly
  EXPECT_EQ(error_text(store->write_chunk_page(2, page_image(2, 0xD2))), kByteLimitText);
  EXPECT_EQ(fill_of(chunk_page(2)), begin_fill(2));
  EXPECT_EQ(state_of(*store).charged, kBeginCharge + 8256);
  // A page already captured costs nothing more.
  EXPECT_TRUE(store->write_chunk_page(0, page_image(0, 0xD3)));
}

TEST_F(UndoCaptureTest, TheRetainedLimitCountsTheLogAlreadyOnDisk) {
  auto store = open_journaled_store({1u << 20, 1u << 21, 4096});
  ASSERT_NE(store, nullptr);
  JournalState& state = state_of(*store);
  // Here retained + charged + 4128 exceeds the maximum by one, so the capture is refused. After
  // the decrement below it equals the maximum and is accepted, so the limit is inclusive.
  state.retained_bytes = state.max_retained_bytes - state.charged - 4127;
  EXPECT_EQ(error_text(store->write_chunk_page(4, page_image(4, 0xE4))), kByteLimitText);
  EXPECT_EQ(fill_of(chunk_page(4)), begin_fill(4));
  state.retained_bytes -= 1;
  EXPECT_TRUE(store->write_chunk_page(4, page_image(4, 0xE4)));

  // Adding 4128 here would wrap a uint64_t, which is reported as an overflow rather than as the
  // byte limit.
  state.charged = std::numeric_limits<uint64_t>::max() - 100;
  EXPECT_EQ(error_text(store->write_chunk_page(3, page_image(3, 0xE3))),
            "query resource limit exceeded: journal size overflow");
}

TEST_F(UndoCaptureTest, AFailedCaptureKeepsTheChargeAndARetryChargesAgain) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  // A leftover temporary file under the page's name makes the capture fail with EEXIST.
  put(undo() / "00000000000000000002.tmp", "left by an earlier attempt");
  Status r = store->write_chunk_page(2, page_image(2, 0xF2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EEXIST);
  EXPECT_EQ(fill_of(chunk_page(2)), begin_fill(2));
  // The charge taken before the failure stays, but the page is not marked captured, so the retry
  // below charges it a second time.
  EXPECT_EQ(state_of(*store).charged, kBeginCharge + 4128);
  EXPECT_TRUE(state_of(*store).captured_pages.empty());

  fs::remove(undo() / "00000000000000000002.tmp");
  ASSERT_TRUE(store->write_chunk_page(2, page_image(2, 0xF2)));
  EXPECT_EQ(state_of(*store).charged, kBeginCharge + 2 * 4128);
  EXPECT_EQ(fill_of(chunk_page(2)), 0xF2);
}

TEST_F(UndoCaptureTest, AnUnreadableOldImageLeavesThePageUnwritten) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  const fs::path chunk = make_chunk_path(ws_, 0);
  // The chunk file is replaced by a symlink, so reading the old image fails. The charge is kept,
  // and no undo file or captured page is recorded.
  fs::rename(chunk, dir_ / "moved.zqd");
  fs::create_symlink(dir_ / "moved.zqd", chunk);
  EXPECT_EQ(error_text(store->write_chunk_page(1, page_image(1, 0x99))),
            "data corruption: expected regular journal file: " + chunk.string());
  EXPECT_EQ(state_of(*store).charged, kBeginCharge + 4128);
  EXPECT_TRUE(state_of(*store).captured_pages.empty());
  EXPECT_TRUE(names_in(undo()).empty());
}

TEST_F(UndoCaptureTest, WithoutAJournalNothingIsCaptured) {
  // A plain DevelopmentStore has no journal, so writes go straight to the chunk file with no undo
  // file.
  Result<DevelopmentStore> store = DevelopmentStore::open_chunk_directory(ws_, kBeginPages);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->write_chunk_page(1, page_image(1, 0x42)));
  EXPECT_TRUE(names_in(undo()).empty());
  EXPECT_EQ(fill_of(chunk_page(1)), 0x42);
}

}  // namespace
}  // namespace zq
