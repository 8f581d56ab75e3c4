// Staging a journal into place and putting a workspace back from it, including the crash matrix:
// a child process is stopped at every instrumented step of staging, of the transaction's page
// writes (undo capture first) and of recovery itself, and the next recovery must find exactly
// the workspace as it was at BEGIN.
#include "journal/undo_restore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal_header.h"
#include "journal/journal_workspace.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::begin_fill;
using testing::error_text;
using testing::fill_of;
using testing::kBeginManifest;
using testing::kBeginPages;
using testing::page_image;
using testing_platform::bytes_of;
using testing_platform::crash_points_of;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;
using JournalRecoveryTest = testing::JournalWorkspaceTest;

// Fault kinds the crash matrices range over; crash points are collected from one undisturbed run
// of the given callable over these kinds.
constexpr FaultOp kFileOps[] = {FaultOp::Read,   FaultOp::Write,  FaultOp::Fsync, FaultOp::Rename,
                                FaultOp::Create, FaultOp::Remove, FaultOp::Random};

// A transaction's page writes: overwrites (one page twice), an appended page, a run, a sync.
Status write_transaction(DevelopmentStore& store) {
  // Page 1 is written twice, first with 0xB1 and then with 0xC1. Recovery must restore its BEGIN
  // image, so undo capture has to keep the first image it saw, not the 0xB1 one.
  ZQ_TRY(store.write_chunk_page(1, page_image(1, 0xB1)));
  ZQ_TRY(store.write_chunk_page(3, page_image(3, 0xB3)));
  // The store opens over kBeginPages (5) pages, so this yields id 5. That page lies outside the
  // original image, so it gets no undo entry.
  const uint64_t added = store.allocate_page_id();
  ZQ_TRY(store.write_chunk_page(added, page_image(added, 0xB5)));
  ZQ_TRY(store.write_chunk_page(1, page_image(1, 0xC1)));
  // The run starts at page 2 and overlaps page 3, which was already written. The views borrow from
  // `run`, so `run` must outlive the call.
  const Page run[] = {page_image(2, 0xC2), page_image(3, 0xC3), page_image(4, 0xC4)};
  const PageView views[] = {run[0], run[1], run[2]};
  ZQ_TRY(store.write_chunk_page_run(2, views));
  // The sync makes the page writes durable, so the state recovery must undo is really on disk.
  return store.sync_chunk_files();
}

// The page-journal recovery's writing steps, as recovery at open runs them.
Status recover(const fs::path& ws) {
  // Mirrors recovery at open: every read and check happens first, and the writes come only after
  // them.
  const fs::path log = ws / ".zq-log";
  const fs::path active = log / "active";
  // With no active journal there is nothing to roll back, and only staging leftovers such as
  // `preparing` are removed.
  if (!path_exists(active)) return clean_journal_staging(log);
  // The header and the saved manifest are read and checked before any write, so a corrupt journal
  // fails with no chunk touched.
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> header_json, read_checksummed_file(active / "header"));
  ZQ_ASSIGN_OR_RETURN(Header header, read_journal_header(header_json));
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> before, read_checksummed_file(active / "before"));
  // Each undo entry is validated against header.page_count before restoring starts; `.tmp` entries
  // are skipped.
  ZQ_ASSIGN_OR_RETURN(std::vector<uint64_t> pages,
                      list_undo_pages(active / "undo", header.page_count));
  // The order is pages, then the manifest, then the journal is discarded. A crash anywhere before
  // the discard leaves `active` in place, and the next recovery repeats the restores.
  ZQ_TRY(restore_undo_pages(ws, active / "undo", pages));
  ZQ_TRY(restore_saved_manifest(ws, before));
  return discard_active_journal(log);
}

TEST_F(JournalRecoveryTest, StagedJournalHoldsBeforeHeaderAndAnEmptyUndo) {
  // After staging, only `active` remains, with no `preparing` leftover.
  EXPECT_EQ(names_in(log()), std::vector<std::string>{"active"});
  EXPECT_EQ(names_in(log() / "active"), (std::vector<std::string>{"before", "header", "undo"}));
  EXPECT_EQ(read_checksummed_file(log() / "active/before").value(), manifest_bytes());
  EXPECT_EQ(read_checksummed_file(log() / "active/header").value(),
            bytes_of("{\"sequence\":1,\"before_tx\":7,\"page_count\":5}"));
  EXPECT_TRUE(names_in(undo()).empty());
}

TEST_F(JournalRecoveryTest, StagingNeverReplacesAnActiveJournal) {
  put(log() / "active/undo/00000000000000000001", "an image of the open transaction");
  // The fixture already staged `active`. Staging again must fail with EEXIST and leave the
  // existing before file and undo entry untouched.
  Status r = stage_active_journal(log(), bytes_of("{}"), Header{9, 9, 9});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EEXIST);
  EXPECT_EQ(read_checksummed_file(log() / "active/before").value(), manifest_bytes());
  EXPECT_EQ(get(log() / "active/undo/00000000000000000001"), "an image of the open transaction");
  // The complete `preparing` it left is removed by the next cleanup.
  ASSERT_TRUE(clean_journal_staging(log()));
  EXPECT_EQ(names_in(log()), std::vector<std::string>{"active"});
}

TEST_F(JournalRecoveryTest, RecoveryPutsPagesAndManifestBackAndDiscardsTheJournal) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(write_transaction(*store));
  // Stands in for the manifest a commit would publish; recovery must replace it with the saved
  // BEGIN manifest.
  put(ws_ / "zq_manifest.json", "{\"clock\":9,\"page_count\":6}");  // as the commit would publish
  store.reset();

  // The message's error_text(recover(ws_)) runs a second recovery, but only when the assertion
  // fails.
  ASSERT_TRUE(recover(ws_)) << error_text(recover(ws_));
  for (uint64_t id = 0; id < kBeginPages; ++id) {
    EXPECT_EQ(chunk_page(id), page_image(id, begin_fill(id))) << id;
  }
  EXPECT_EQ(get(ws_ / "zq_manifest.json"), kBeginManifest);
  EXPECT_TRUE(names_in(log()).empty());
  EXPECT_EQ(names_in(ws_), (std::vector<std::string>{".zq-log", "chunks", "zq_manifest.json"}));
}

TEST_F(JournalRecoveryTest, UndoEntriesAreCheckedBeforeAnyChunkIsWritten) {
  const Page begin = page_image(2, begin_fill(2));
  // A valid entry has a 20-digit zero-padded id, a checksum and 4096 bytes of payload.
  ASSERT_TRUE(write_checksummed_file(undo() / "00000000000000000002", begin));
  // Unfinished `.tmp` entries are ignored rather than reported.
  put(undo() / "00000000000000000003.tmp", "never completed");
  EXPECT_EQ(list_undo_pages(undo(), kBeginPages).value(), std::vector<uint64_t>{2});

  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    const char* error;
  };
  // Each case adds one bad entry beside the valid one. Id 5 equals page_count 5 and so lies
  // outside the image, 4095 and 4097 bracket the required 4096, and "4" lacks the padded form.
  const Case cases[] = {
      {"00000000000000000005", std::vector<uint8_t>(4096), "undo page outside original image"},
      {"00000000000000000004", std::vector<uint8_t>(4095), "invalid undo page size"},
      {"00000000000000000004", std::vector<uint8_t>(4097), "invalid undo page size"},
      {"4", std::vector<uint8_t>(4096), "invalid journal entry name"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_checksummed_file(undo() / c.name, c.payload));
    EXPECT_EQ(error_text(list_undo_pages(undo(), kBeginPages)),
              std::string("data corruption: ") + c.error)
        << c.name;
    // Each bad entry is removed after its case so the cases do not combine.
    fs::remove(undo() / c.name);
  }
  // put writes raw bytes without checksum framing, so reading the entry reports a checksum
  // mismatch.
  put(undo() / "00000000000000000001", "not checksummed");
  EXPECT_EQ(error_text(list_undo_pages(undo(), kBeginPages)),
            "data corruption: commit log checksum mismatch");
  fs::remove(undo() / "00000000000000000001");

  // A symlinked undo directory is refused by path, so recovery does not follow a link out of the
  // journal.
  fs::rename(undo(), dir_ / "undo_elsewhere");
  fs::create_symlink(dir_ / "undo_elsewhere", undo());
  EXPECT_EQ(error_text(list_undo_pages(undo(), kBeginPages)),
            "data corruption: expected real journal directory: " + undo().string());
}

TEST_F(JournalRecoveryTest, RestoreRefusesLinkedChunksAndAMissingManifest) {
  // Chunk 0 is replaced by a link to a moved copy. Restoring page 2 must refuse it, and after the
  // real file returns page 2 still holds its begin fill, proving no write went through the link.
  const fs::path chunk = make_chunk_path(ws_, 0);
  fs::rename(chunk, dir_ / "moved.zqd");
  fs::create_symlink(dir_ / "moved.zqd", chunk);
  ASSERT_TRUE(write_checksummed_file(undo() / "00000000000000000002", page_image(2, 0x77)));
  EXPECT_EQ(error_text(restore_undo_pages(ws_, undo(), std::vector<uint64_t>{2})),
            "data corruption: expected regular journal file: " + chunk.string());
  fs::remove(chunk);
  fs::rename(dir_ / "moved.zqd", chunk);
  EXPECT_EQ(chunk_page(2), page_image(2, begin_fill(2)));

  fs::remove(ws_ / "zq_manifest.json");
  // Restoring the manifest requires the file to exist: the call fails with ENOENT and creates
  // nothing.
  Status missing = restore_saved_manifest(ws_, manifest_bytes());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  EXPECT_FALSE(fs::exists(ws_ / "zq_manifest.json"));
}

TEST_F(JournalRecoveryTest, CrashWhileStagingLeavesNoJournalOrACompleteOne) {
  // Removes the fixture's staged journal so staging can run from scratch.
  fs::remove_all(log() / "active");
  const std::vector<CrashPoint> points = crash_points_of(kFileOps, [&] {
    ASSERT_TRUE(stage_active_journal(log(), manifest_bytes(), Header{1, 7, kBeginPages}));
  });
  for (const CrashPoint& point : points) {
    fs::remove_all(log());
    // Each run starts from a stale `preparing`, so staging must cope with an earlier attempt's
    // leftovers.
    fs::create_directories(log() / "preparing/undo");  // a leftover of an earlier attempt
    int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)stage_active_journal(log(), manifest_bytes(), Header{1, 7, kBeginPages});
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << point.text();
    // After any crash there is either no active journal or a complete one, with before, header and
    // undo all present and correct.
    if (fs::exists(log() / "active")) {
      EXPECT_EQ(read_checksummed_file(log() / "active/before").value(), manifest_bytes());
      EXPECT_EQ(read_journal_header(read_checksummed_file(log() / "active/header").value()).value(),
                (Header{1, 7, kBeginPages}));
      EXPECT_TRUE(fs::is_directory(log() / "active/undo")) << point.text();
    }
    // Cleanup must succeed after any crash and must not leave `preparing` behind.
    ASSERT_TRUE(clean_journal_staging(log())) << point.text();
    EXPECT_FALSE(fs::exists(log() / "preparing")) << point.text();
  }
}

TEST_F(JournalRecoveryTest, CrashDuringTheTransactionsWritesRecoversTheBeginImages) {
  auto counted = open_journaled_store();
  ASSERT_NE(counted, nullptr);
  // Points are counted over one journaled run. That store is then dropped so each child opens its
  // own.
  const std::vector<CrashPoint> points =
      crash_points_of(kFileOps, [&] { ASSERT_TRUE(write_transaction(*counted)); });
  counted.reset();
  for (const CrashPoint& point : points) {
    // Rebuilds pages, manifest and staged journal each time, so every point starts from the same
    // BEGIN state.
    make_begin_state();
    int status = run_in_child([&] {
      auto store = open_journaled_store();
      if (store == nullptr) return 1;
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)write_transaction(*store);
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << point.text();
    // Recovery runs in the parent after the child died, and must roll every page back to its begin
    // fill.
    Status recovered = recover(ws_);
    ASSERT_TRUE(recovered) << point.text() << ": " << error_text(recovered);
    for (uint64_t id = 0; id < kBeginPages; ++id) {
      ASSERT_EQ(fill_of(chunk_page(id)), begin_fill(id)) << point.text() << " page " << id;
    }
  }
}

TEST_F(JournalRecoveryTest, CrashDuringRecoveryIsRepairedByTheNextRecovery) {
  auto store = open_journaled_store();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(write_transaction(*store));
  store.reset();
  const fs::path saved = dir_ / "after_writes";
  // A snapshot taken after the writes is copied back before each point, so every crash during
  // recovery starts from identical files.
  fs::copy(ws_, saved, fs::copy_options::recursive);
  const std::vector<CrashPoint> points =
      crash_points_of(kFileOps, [&] { ASSERT_TRUE(recover(ws_)); });
  for (const CrashPoint& point : points) {
    fs::remove_all(ws_);
    fs::copy(saved, ws_, fs::copy_options::recursive);
    // A published manifest gives recovery a manifest to restore as well as pages.
    put(ws_ / "zq_manifest.json", "{\"clock\":9,\"page_count\":6}");
    int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)recover(ws_);
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << point.text();
    Status recovered = recover(ws_);
    ASSERT_TRUE(recovered) << point.text() << ": " << error_text(recovered);
    for (uint64_t id = 0; id < kBeginPages; ++id) {
      ASSERT_EQ(fill_of(chunk_page(id)), begin_fill(id)) << point.text() << " page " << id;
    }
    EXPECT_EQ(get(ws_ / "zq_manifest.json"), kBeginManifest) << point.text();
    EXPECT_TRUE(names_in(log()).empty()) << point.text();
  }
}

}  // namespace
}  // namespace zq
