// The page journal end to end on a chunk store: prepare at BEGIN, undo capture, commit into the
// log, recovery at ROLLBACK and at open, with a crash matrix over the whole transaction.
#include "journal/page_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"
#include "journal/change_commit.h"
#include "journal/commit_log_history.h"
#include "journal/journal_files.h"
#include "journal/journal_state.h"
#include "journal/logged_workspace.h"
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

// Blob names are hex BLAKE3 digests; put_blob stores each blob under blobs/<first two hex
// characters>/<hash>.
std::string hash_of(std::string_view content) {
  return to_hex(blake3(content));
}

class PageJournalTest : public testing::LoggedWorkspaceTest {
 protected:
  void SetUp() override {
    LoggedWorkspaceTest::SetUp();
    // Every test starts at BEGIN: pages flushed, blob A on disk, and the manifest anchored at
    // commit 0.
    make_begin_state();
  }

  // The begin pages, blob A, the manifest anchored at 0.
  void make_begin_state() {
    // The manifest lists blob A and put_blob writes it, so blob A already exists at BEGIN and is
    // not a new blob at commit.
    write_begin_pages_and_manifest({hash_of("blob A")});
    put_blob("blob A");
  }

  void put_blob(std::string_view content) {
    const std::string hash = hash_of(content);
    fs::create_directories(ws_ / "blobs" / hash.substr(0, 2));
    put(ws_ / "blobs" / hash.substr(0, 2) / hash, content);
  }

  // Stages the journal and attaches its state to `store`. Default limits are used unless a test
  // passes its own.
  Status prepare(DevelopmentStore& store, CommitLogLimits limits = {}) {
    return prepare_page_journal(store, limits);
  }
  Status commit(DevelopmentStore& store) { return commit_page_journal(store); }
  Status recover() { return recover_page_journal(ws_); }

  // What the catalog's atomic publish leaves: chunk files flushed, then the manifest replaced.
  Status publish(DevelopmentStore& store, const std::string& manifest) {
    // Chunk files are flushed before the manifest is replaced, so the published manifest never
    // names pages that are not yet on disk.
    ZQ_TRY(store.sync_chunk_files());
    return write_file_atomically(ws_ / "zq_manifest.json", bytes_of(manifest));
  }

  // A whole transaction's work after BEGIN: overwrites, an appended page, a new blob, publish.
  Status run_transaction(DevelopmentStore& store, uint64_t sequence = 1) {
    ZQ_TRY(store.write_chunk_page(1, page_image(1, 0xB1)));
    ZQ_TRY(store.write_chunk_page(3, page_image(3, 0xB3)));
    // The store opened over 5 pages, so this appends page 5 and count_pages then reports 6.
    const uint64_t added = store.allocate_page_id();
    ZQ_TRY(store.write_chunk_page(added, page_image(added, 0xB5)));
    ZQ_TRY(store.write_chunk_page(1, page_image(1, 0xC1)));
    put_blob("blob B");
    // Clock 9 becomes the commit record's after_tx, and `sequence` must match the journal's
    // sequence for commit to accept the anchor.
    committed_manifest_ = logged_manifest_text(sequence, 9, store.count_pages(),
                                               {hash_of("blob A"), hash_of("blob B")});
    return publish(store, committed_manifest_);
  }

  void expect_committed_state(const std::string& where) {
    EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 1).value()), 0xC1) << where;
    EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 3).value()), 0xB3) << where;
    EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 5).value()), 0xB5) << where;
    EXPECT_EQ(get(ws_ / "zq_manifest.json"), committed_manifest_) << where;
    // The log must hold exactly one commit after head 0, carrying the published manifest bytes.
    Result<std::vector<ChangeCommit>> stream = read_changes_since(ws_, 0, 10);
    ASSERT_TRUE(stream) << where << ": " << error_text(stream);
    ASSERT_EQ(stream->size(), 1u) << where;
    EXPECT_EQ((*stream)[0].manifest, bytes_of(committed_manifest_)) << where;
  }

  std::string committed_manifest_;
};

TEST_F(PageJournalTest, CommitTurnsTheJournalIntoARetainedCommit) {
  auto store = open_store();
  ASSERT_TRUE(prepare(*store));
  ASSERT_TRUE(store->has_journal());
  ASSERT_TRUE(run_transaction(*store));
  ASSERT_TRUE(commit(*store));
  EXPECT_FALSE(store->has_journal());
  // Commit moves the journal from `active` into a directory named by its 20-digit sequence, which
  // adds a `change` record to it.
  EXPECT_EQ(names_in(log()), std::vector<std::string>{"00000000000000000001"});
  EXPECT_EQ(names_in(log() / "00000000000000000001"),
            (std::vector<std::string>{"before", "change", "header", "undo"}));

  std::vector<ChangeCommit> stream = read_changes_since(ws_, 0, 10).value();
  ASSERT_EQ(stream.size(), 1u);
  const ChangeCommit& record = stream[0];
  EXPECT_EQ(record.sequence, 1u);
  EXPECT_EQ(record.before_tx, 7u);
  EXPECT_EQ(record.after_tx, 9u);
  EXPECT_EQ(record.manifest, bytes_of(committed_manifest_));
  std::vector<uint64_t> ids;
  for (const PageChange& page : record.pages) ids.push_back(page.page_id);
  // Only pages 1, 3 and 5 changed. Page 1 appears once with its final 0xC1 image, not the
  // intermediate 0xB1.
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(fill_of(*reinterpret_cast<const Page*>(record.pages[0].bytes.data())), 0xC1);
  ASSERT_EQ(record.blobs.size(), 1u);  // blob A existed at BEGIN
  EXPECT_EQ(record.blobs[0].hash, hash_of("blob B"));
  EXPECT_EQ(record.blobs[0].bytes, bytes_of("blob B"));

  // The next transaction gets the next sequence.
  ASSERT_TRUE(prepare(*store));
  // Sequence 2 follows the retained commit 1.
  EXPECT_EQ(static_cast<JournalState*>(store->journal())->sequence, 2u);
}

TEST_F(PageJournalTest, RecoveryRollsTheOpenTransactionBack) {
  auto store = open_store();
  ASSERT_TRUE(prepare(*store));
  ASSERT_TRUE(run_transaction(*store));
  store.reset();
  ASSERT_TRUE(recover()) << error_text(recover());
  expect_begin_state("rollback");
  EXPECT_TRUE(names_in(log()).empty());
  // Blob files the transaction wrote stay; the restored manifest no longer lists them.
  EXPECT_TRUE(fs::exists(ws_ / "blobs" / hash_of("blob B").substr(0, 2) / hash_of("blob B")));
}

TEST_F(PageJournalTest, ALeftoverJournalMakesPreparationAskForRecovery) {
  auto store = open_store();
  ASSERT_TRUE(prepare(*store));
  auto second = open_store();
  // Another store over the same workspace cannot prepare while the first one's active journal
  // exists; it succeeds only after recovery removes that journal.
  EXPECT_EQ(error_text(prepare(*second)),
            "transaction outcome is unknown: journal preparation requires recovery: transaction "
            "error: commit log needs recovery");
  EXPECT_FALSE(second->has_journal());
  store.reset();
  ASSERT_TRUE(recover());
  EXPECT_TRUE(prepare(*second));
}

TEST_F(PageJournalTest, PreparationRefusesAFullLogAndAnOversizedManifest) {
  for (uint64_t sequence = 1; sequence <= 3; ++sequence) {
    auto store = open_store();
    // A limit of 3 retained commits lets three commits fill the log, so the fourth preparation is
    // refused until pruning.
    ASSERT_TRUE(prepare(*store, {1u << 20, 1u << 24, 3}));
    ASSERT_TRUE(
        publish(*store, logged_manifest_text(sequence, 7, kBeginPages, {hash_of("blob A")})));
    ASSERT_TRUE(commit(*store));
  }
  auto store = open_store();
  EXPECT_EQ(error_text(prepare(*store, {1u << 20, 1u << 24, 3})),
            "query resource limit exceeded: commit log is full; prune acknowledged commits");
  // Pruning through 3 frees retained slots, so preparation succeeds again.
  ASSERT_TRUE(prune_commit_log(ws_, 3));
  EXPECT_TRUE(prepare(*store, {1u << 20, 1u << 24, 3}));
  // Rolls back the journal just prepared, so the next preparations start with no active journal.
  ASSERT_TRUE(recover());

  const uint64_t manifest_size = fs::file_size(ws_ / "zq_manifest.json");
  // A transaction budget one byte below the manifest's size cannot hold the saved copy of the
  // manifest.
  EXPECT_EQ(error_text(prepare(*store, {manifest_size - 1, 1u << 24, 10})),
            "query resource limit exceeded: journal file exceeds byte limit");
  // Invalid limits are refused before staging, and no preparation leaves `active` behind.
  EXPECT_EQ(error_text(prepare(*store, {0, 1, 1})),
            "query resource limit exceeded: invalid commit-log limits");
  EXPECT_FALSE(fs::exists(log() / "active"));
}

TEST_F(PageJournalTest, CommitNeedsThePublishedAnchorAndLeavesTheJournalOnFailure) {
  auto store = open_store();
  // Committing before prepare fails and changes nothing.
  EXPECT_EQ(error_text(commit(*store)), "transaction error: no active page journal");
  ASSERT_TRUE(prepare(*store));
  ASSERT_TRUE(store->write_chunk_page(2, page_image(2, 0xD2)));
  // The on-disk manifest still names commit 0, but the journal's sequence is 1, so commit refuses
  // it.
  EXPECT_EQ(error_text(commit(*store)),
            "data corruption: commit manifest sequence anchor mismatch");  // still anchored at 0
  // A failed commit keeps the journal, so the transaction can still be published and committed, or
  // rolled back.
  EXPECT_TRUE(store->has_journal());
  ASSERT_TRUE(publish(*store, logged_manifest_text(1, 8, kBeginPages, {hash_of("blob A")})));
  ASSERT_TRUE(commit(*store));
  EXPECT_EQ(load_commit_log_head(ws_).value(), 1u);
}

TEST_F(PageJournalTest, CommitChecksNewBlobs) {
  struct Case {
    std::string hash;
    std::string content;  // written at blobs/<2>/<hash> when not empty
    std::string error;
  };
  const std::string good = hash_of("blob C");
  // Two malformed names fail the hash-format check: one is not hex at all, and the other is 64
  // characters with a non-hex final character. A well-formed name whose file holds other content
  // fails the content check.
  const Case cases[] = {
      {"not-a-hash", "", "data corruption: invalid journal blob hash"},
      {std::string(63, 'a') + "g", "", "data corruption: invalid journal blob hash"},
      {good, "other content", "data corruption: journal blob hash mismatch"},
  };
  for (const Case& c : cases) {
    // Each case restarts from BEGIN and is rolled back by recovery after its failed commit.
    make_begin_state();
    auto store = open_store();
    ASSERT_TRUE(prepare(*store));
    if (!c.content.empty()) {
      fs::create_directories(ws_ / "blobs" / c.hash.substr(0, 2));
      put(ws_ / "blobs" / c.hash.substr(0, 2) / c.hash, c.content);
    }
    ASSERT_TRUE(
        publish(*store, logged_manifest_text(1, 7, kBeginPages, {hash_of("blob A"), c.hash})));
    EXPECT_EQ(error_text(commit(*store)), c.error) << c.hash;
    EXPECT_TRUE(store->has_journal());
    store.reset();
    ASSERT_TRUE(recover());
  }
}

TEST_F(PageJournalTest, ACommitThatDoesNotFitTheBudgetIsRefused) {
  const uint64_t manifest_size = fs::file_size(ws_ / "zq_manifest.json");
  // Preparation charges the manifest's size plus 1024, the same charge the recovery fixture uses.
  const uint64_t prepared = manifest_size + 1024;
  struct Case {
    uint64_t max_transaction_bytes;
    const char* error;
  };
  // After two page charges, the payload (manifest + 2 pages) or the encoding must fit what is left.
  const uint64_t charged = prepared + 2 * 4128;
  const uint64_t published_size =
      logged_manifest_text(1, 7, kBeginPages, {hash_of("blob A")}).size();
  const uint64_t payload = published_size + 2 * 4096;
  const uint64_t encoded = 56 + published_size + 2 * 4104;
  // Each limit sits one byte short of a threshold. It fails the payload check, then the
  // encoded-record check, then the log-limit check, which still needs 32 bytes beyond the
  // encoding.
  const Case cases[] = {
      {charged + payload - 1, "change payload byte limit"},
      {charged + encoded - 1, "commit record exceeds transaction budget: commit record byte limit"},
      {charged + encoded + 31,
       "commit log byte limit reached; reduce transaction or prune history"},
  };
  for (const Case& c : cases) {
    make_begin_state();
    auto store = open_store();
    ASSERT_TRUE(prepare(*store, {c.max_transaction_bytes, 1u << 30, 10}));
    ASSERT_TRUE(store->write_chunk_page(0, page_image(0, 0xE0)));
    ASSERT_TRUE(store->write_chunk_page(4, page_image(4, 0xE4)));
    ASSERT_TRUE(publish(*store, logged_manifest_text(1, 7, kBeginPages, {hash_of("blob A")})));
    EXPECT_EQ(error_text(commit(*store)), std::string("query resource limit exceeded: ") + c.error);
    // The refused commit keeps the journal, and recovery then returns the workspace to BEGIN for
    // the next case.
    EXPECT_TRUE(store->has_journal());
    store.reset();
    ASSERT_TRUE(recover());
  }
  auto store = open_store();
  ASSERT_TRUE(prepare(*store, {charged + encoded + 32, 1u << 30, 10}));
  ASSERT_TRUE(store->write_chunk_page(0, page_image(0, 0xE0)));
  ASSERT_TRUE(store->write_chunk_page(4, page_image(4, 0xE4)));
  ASSERT_TRUE(publish(*store, logged_manifest_text(1, 7, kBeginPages, {hash_of("blob A")})));
  // charged + encoded + 32 is the smallest budget the three cases leave room for, and it commits.
  EXPECT_TRUE(commit(*store));  // exactly at the limit
}

TEST_F(PageJournalTest, RecoveryChecksTheJournalBeforeWritingAnything) {
  auto store = open_store();
  ASSERT_TRUE(prepare(*store));
  ASSERT_TRUE(run_transaction(*store));
  store.reset();
  const fs::path header = log() / "active/header";
  struct Case {
    std::string header;
    std::string error;
  };
  // The header must agree with the saved manifest's clock 7 and page count 5, and its sequence
  // must be the expected 1. A missing field fails at parsing.
  const Case cases[] = {
      {"{\"sequence\":1,\"before_tx\":6,\"page_count\":5}",
       "data corruption: journal header/manifest mismatch"},
      {"{\"sequence\":1,\"before_tx\":7,\"page_count\":4}",
       "data corruption: journal header/manifest mismatch"},
      {"{\"sequence\":2,\"before_tx\":7,\"page_count\":5}",
       "data corruption: active journal sequence mismatch"},
      {"{\"sequence\":1}", "manifest error: missing field `before_tx` at line 1 column 14"},
  };
  for (const Case& c : cases) {
    fs::remove(header);
    ASSERT_TRUE(write_checksummed_file(header, bytes_of(c.header)));
    EXPECT_EQ(error_text(recover()), c.error) << c.header;
    // Each rejection happens before any write: the committed manifest and page 1's 0xC1 image stay
    // in place.
    EXPECT_EQ(get(ws_ / "zq_manifest.json"), committed_manifest_);
    EXPECT_EQ(fill_of(read_current_chunk_page(ws_, 1).value()), 0xC1);
  }
}

TEST_F(PageJournalTest, RecoveryWithoutAJournalVerifiesTheLog) {
  ASSERT_TRUE(recover());
  // With no active journal, a manifest claiming commit 5 against an empty log is refused as a lost
  // history tail.
  put(ws_ / "zq_manifest.json", logged_manifest_text(5, 7, kBeginPages, {}));
  EXPECT_EQ(error_text(recover()),
            "data corruption: commit history is missing its acknowledged tail; restore a verified "
            "backup");
  // Once the manifest agrees with the log again, recovery succeeds and removes the staging
  // leftovers.
  fs::create_directories(log() / "preparing/undo");
  put(ws_ / "zq_manifest.json", begin_manifest_);
  ASSERT_TRUE(recover());
  EXPECT_TRUE(names_in(log()).empty());  // staging leftovers are cleaned
}

TEST_F(PageJournalTest, CrashAnywhereInATransactionRecoversBeginOrCommittedState) {
  constexpr FaultOp kOps[] = {FaultOp::Read,   FaultOp::Write,  FaultOp::Fsync, FaultOp::Rename,
                              FaultOp::Create, FaultOp::Remove, FaultOp::Random};
  // Returns false at the first failed step. Under an armed fault, the child instead dies at the
  // chosen point.
  auto transaction = [&] {
    auto store = open_store();
    if (!store || !prepare(*store) || !run_transaction(*store)) return false;
    return static_cast<bool>(commit(*store));
  };
  std::vector<CrashPoint> points;
  {
    // This undisturbed run, with nothing armed, records the crash points; its scope ends before
    // the state checks.
    ScopedFaultInjection injection;
    ASSERT_TRUE(transaction());
    points = crash_points(kOps, injection);
  }
  expect_committed_state("without a crash");
  for (const CrashPoint& point : points) {
    const std::string where = point.text();
    // write_begin_pages removes the whole workspace, so the log is reset too and each point starts
    // from BEGIN.
    make_begin_state();
    int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)transaction();
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << where;
    // The numbered commit directory is checked before recovery. Once it exists, recovery must keep
    // the commit; otherwise it must return to BEGIN.
    const bool committed = fs::exists(log() / "00000000000000000001");
    Status recovered = recover();
    ASSERT_TRUE(recovered) << where << ": " << error_text(recovered);
    if (committed) {
      expect_committed_state(where);
    } else {
      expect_begin_state(where);
    }
    // Both outcomes end with no active journal.
    EXPECT_FALSE(fs::exists(log() / "active")) << where;
  }
}

}  // namespace
}  // namespace zq
