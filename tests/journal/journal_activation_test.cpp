// A page journal prepared for deferred activation: it waits in `preparing` until the first
// overwrite of an existing page (which it takes along as its first undo image) or the manifest's
// replacement, then lands exactly where an immediately activated journal would. Compared with the
// immediate path on generated transactions, and crashed at every operation.
#include "journal/journal_activation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "journal/change_commit.h"
#include "journal/commit_log_history.h"
#include "journal/journal_files.h"
#include "journal/logged_workspace.h"
#include "journal/page_journal.h"
#include "platform/durable.h"
#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "support/page_images.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::begin_fill;
using testing::error_text;
using testing::fill_of;
using testing::kBeginPages;
using testing::logged_manifest_text;
using testing::page_image;
using testing_platform::bytes_of;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

constexpr char kCommitName[] = "00000000000000000001";

// One page write of a generated transaction: an existing page or, with `append`, a new one.
struct PageWrite {
  bool append = false;
  uint64_t page = 0;
  uint8_t fill = 0;
};

class JournalActivationTest : public testing::LoggedWorkspaceTest {
 protected:
  void SetUp() override {
    LoggedWorkspaceTest::SetUp();
    make_begin_state();
  }

  void make_begin_state() { write_begin_pages_and_manifest(); }

  // BEGIN, the writes, the catalog's publish and COMMIT, as the transaction layer runs them.
  Status run(const std::vector<PageWrite>& writes, JournalActivation activation) {
    auto store = open_store();
    if (!store) return fail(DbError::io("store"));
    ZQ_TRY(prepare_page_journal(*store, {}, nullptr, activation));
    for (const PageWrite& write : writes) {
      const uint64_t id = write.append ? store->allocate_page_id() : write.page;
      ZQ_TRY(store->write_chunk_page(id, page_image(id, write.fill)));
    }
    ZQ_TRY(store->sync_chunk_files());
    ZQ_TRY(activate_attached_page_journal(*store));
    committed_manifest_ = logged_manifest_text(1, 9, store->count_pages());
    ZQ_TRY(write_file_atomically(ws_ / "zq_manifest.json", bytes_of(committed_manifest_),
                                 Overwrite::Replace, Durability::Unflushed));
    return commit_page_journal(*store);
  }

  // Every entry under `root`, by relative path, with a file's bytes.
  static std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = fs::relative(entry.path(), root).string();
      files[name] = entry.is_regular_file() ? get(entry.path()) : std::string("<dir>");
    }
    return files;
  }

  std::string committed_manifest_;
};

TEST_F(JournalActivationTest, TheJournalWaitsInPreparingUntilTheFirstOverwrite) {
  auto store = open_store();
  ASSERT_TRUE(prepare_page_journal(*store, {}, nullptr, JournalActivation::Deferred));
  EXPECT_EQ(names_in(log()), std::vector<std::string>{"preparing"});
  EXPECT_EQ(names_in(log() / "preparing"), (std::vector<std::string>{"before", "header", "undo"}));

  // An appended page needs no journal in place.
  const uint64_t added = store->allocate_page_id();
  ASSERT_TRUE(store->write_chunk_page(added, page_image(added, 0xA5)));
  EXPECT_EQ(names_in(log()), std::vector<std::string>{"preparing"});

  // The first overwrite moves the journal into place with the page's image.
  ASSERT_TRUE(store->write_chunk_page(2, page_image(2, 0xB2)));
  EXPECT_EQ(names_in(log()), std::vector<std::string>{"active"});
  EXPECT_EQ(names_in(log() / "active" / "undo"), std::vector<std::string>{"00000000000000000002"});
  Result<std::vector<uint8_t>> image =
      read_checksummed_file(log() / "active" / "undo" / "00000000000000000002");
  ASSERT_TRUE(image) << error_text(image);
  EXPECT_EQ(fill_of(*reinterpret_cast<const Page*>(image->data())), begin_fill(2));

  // Later overwrites take the ordinary path.
  ASSERT_TRUE(store->write_chunk_page(4, page_image(4, 0xB4)));
  EXPECT_EQ(names_in(log() / "active" / "undo"),
            (std::vector<std::string>{"00000000000000000002", "00000000000000000004"}));

  ASSERT_TRUE(recover_page_journal(ws_));
  expect_begin_state("after recovery");
  EXPECT_TRUE(names_in(log()).empty());
}

TEST_F(JournalActivationTest, AJournalNeverMovedIntoPlaceIsRemovedByRecovery) {
  auto store = open_store();
  ASSERT_TRUE(prepare_page_journal(*store, {}, nullptr, JournalActivation::Deferred));
  const uint64_t added = store->allocate_page_id();
  ASSERT_TRUE(store->write_chunk_page(added, page_image(added, 0xA5)));
  store.reset();
  ASSERT_TRUE(recover_page_journal(ws_));
  expect_begin_state("after recovery");
  EXPECT_TRUE(names_in(log()).empty());
  // And the next preparation finds a clean log.
  store = open_store();
  ASSERT_TRUE(prepare_page_journal(*store, {}, nullptr, JournalActivation::Deferred));
}

// The deferred path leaves, byte for byte, the tree the immediate path leaves: the retained
// commit, the chunk files and the manifest, over generated transactions (overwrites of existing
// pages in any order, repeated or not, appended pages, and none at all).
TEST_F(JournalActivationTest, DeferredAndImmediateActivationLeaveTheSameFiles) {
  std::mt19937_64 random(24);
  for (int round = 0; round < 40; ++round) {
    std::vector<PageWrite> writes;
    const int count = static_cast<int>(random() % 7);
    for (int i = 0; i < count; ++i) {
      PageWrite write;
      write.append = random() % 3 == 0;
      write.page = random() % kBeginPages;
      write.fill = static_cast<uint8_t>(random());
      writes.push_back(write);
    }
    const std::string where = "round " + std::to_string(round);
    std::map<std::string, std::string> trees[2];
    for (JournalActivation activation :
         {JournalActivation::AtPrepare, JournalActivation::Deferred}) {
      make_begin_state();
      Status done = run(writes, activation);
      ASSERT_TRUE(done) << where << ": " << error_text(done);
      EXPECT_EQ(names_in(log()), std::vector<std::string>{kCommitName}) << where;
      trees[activation == JournalActivation::Deferred ? 1 : 0] = tree_of(ws_);
    }
    EXPECT_EQ(trees[0], trees[1]) << where;
  }
}

TEST_F(JournalActivationTest, CrashAnywhereInADeferredTransactionRecoversBeginOrCommittedState) {
  constexpr FaultOp kOps[] = {FaultOp::Write, FaultOp::Fsync, FaultOp::Rename, FaultOp::Create,
                              FaultOp::Remove};
  // Appends first, then overwrites: the journal moves into place in the middle of the work.
  const std::vector<PageWrite> writes = {
      {true, 0, 0xA5}, {false, 3, 0xB3}, {false, 1, 0xB1}, {false, 3, 0xC3}};
  std::vector<CrashPoint> points;
  {
    ScopedFaultInjection injection;
    ASSERT_TRUE(run(writes, JournalActivation::Deferred));
    points = crash_points(kOps, injection);
  }
  const std::string committed_manifest = committed_manifest_;
  for (const CrashPoint& point : points) {
    const std::string where = point.text();
    make_begin_state();
    const int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)run(writes, JournalActivation::Deferred);
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << where;
    const bool committed = fs::exists(log() / kCommitName);
    Status recovered = recover_page_journal(ws_);
    ASSERT_TRUE(recovered) << where << ": " << error_text(recovered);
    if (committed) {
      EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 1).value()), 0xB1) << where;
      EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 3).value()), 0xC3) << where;
      EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 5).value()), 0xA5) << where;
      EXPECT_EQ(get(ws_ / "zq_manifest.json"), committed_manifest) << where;
    } else {
      expect_begin_state(where);
    }
    const std::vector<std::string> left =
        fs::exists(log()) ? names_in(log()) : std::vector<std::string>{};
    EXPECT_EQ(left, committed ? std::vector<std::string>{kCommitName} : std::vector<std::string>{})
        << where;
  }
}

}  // namespace
}  // namespace zq
