// The recovery marker protocol, including the crash matrix: a child process is stopped at every
// instrumented step of BEGIN's preparation, COMMIT's two steps, ROLLBACK's restore and recovery
// itself, and the next recovery must find exactly the state before BEGIN or after COMMIT.
#include "journal/recovery_marker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing_platform::crash_points_of;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

// Relative path -> content ("<dir>" for a directory) of the protected entries.
using Snapshot = std::map<std::string, std::string>;

// Fault operations handed to crash_points_of in each crash-matrix test below, so crash points are
// gathered for calls of these seven kinds.
constexpr FaultOp kFileOps[] = {FaultOp::Read,   FaultOp::Write,  FaultOp::Fsync, FaultOp::Rename,
                                FaultOp::Create, FaultOp::Remove, FaultOp::Copy};

// Fixture that gives each test a workspace "ws" inside the scratch directory dir_, reset to the
// begin state before every test.
class RecoveryMarkerTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ws_ = dir_ / "ws";
    // Tests that need a fresh workspace partway through call make_begin_state again instead of
    // relying on SetUp.
    make_begin_state();
  }

  // The workspace before BEGIN.
  void make_begin_state() {
    // The error_code overload of remove_all keeps a failed removal from throwing. Clearing the
    // whole tree also drops recovery files left by an earlier run.
    std::error_code ec;
    fs::remove_all(ws_, ec);
    fs::create_directories(ws_ / "chunks");
    fs::create_directories(ws_ / "blobs/ab");
    put(ws_ / "zq_manifest.json", "{\"clock\":1}");
    put(ws_ / "chunks/chunk_00000.zqd", std::string(8192, 'a'));
    put(ws_ / "blobs/ab/abcd", "first blob");
    // The lock file is created empty; snapshot() ignores it and artifacts() skips it, so it counts
    // neither as protected data nor as a leftover.
    put(ws_ / ".zq_transaction.lock", "");
  }

  // What a transaction changes: every protected entry, a file added, a file removed.
  void change_live() {
    // Covers each kind of change a restore must undo: the manifest is rewritten, chunk 0 grows
    // from 8192 to 12288 bytes, a chunk file and a blob directory are added, and the original blob
    // is removed.
    put(ws_ / "zq_manifest.json", "{\"clock\":2}");
    put(ws_ / "chunks/chunk_00000.zqd", std::string(12288, 'b'));
    put(ws_ / "chunks/chunk_00001.zqd", std::string(4096, 'c'));
    fs::create_directories(ws_ / "blobs/cd");
    put(ws_ / "blobs/cd/cdef", "second blob");
    fs::remove(ws_ / "blobs/ab/abcd");
  }

  // Records only the three protected top-level entries. A missing one is just absent from the map,
  // so a tree without "blobs" compares unequal to one with it. Keys are relative to root, so a
  // snapshot of the backup directory equals one of the workspace when both hold the same tree.
  static Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    for (const char* entry : {"zq_manifest.json", "chunks", "blobs"}) {
      const fs::path top = root / entry;
      // symlink_status keeps a top-level symlink from being followed for the existence and type
      // checks.
      if (!fs::exists(fs::symlink_status(top))) continue;
      if (!fs::is_directory(fs::symlink_status(top))) {
        out[entry] = get(top);
        continue;
      }
      out[entry] = "<dir>";
      for (const auto& e : fs::recursive_directory_iterator(top)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "<dir>" : get(e.path());
      }
    }
    return out;
  }

  // Names in the workspace besides the protected entries and the lock.
  std::vector<std::string> artifacts() const {
    std::vector<std::string> out;
    for (const std::string& name : names_in(ws_)) {
      if (name != "zq_manifest.json" && name != "chunks" && name != "blobs" &&
          name != ".zq_transaction.lock") {
        out.push_back(name);
      }
    }
    return out;
  }

  // The recovery files live as siblings of the protected entries directly inside ws_.
  fs::path marker() const { return ws_ / ".zq_transaction_active"; }
  fs::path backup() const { return ws_ / ".zq_transaction_backup"; }
  fs::path marker_tmp() const { return ws_ / ".zq_transaction_active.tmp"; }

  fs::path ws_;
};

// Commit is two steps: removing the marker, then discarding the backup. After both, the live
// changes stay and no recovery file remains.
TEST_F(RecoveryMarkerTest, CommitKeepsTheTransactionsChanges) {
  const Snapshot begin = snapshot(ws_);
  ASSERT_TRUE(prepare_backup_marker(ws_));
  EXPECT_EQ(get(marker()), "ZQTX1\n");
  // The freshly prepared backup holds the begin state with the same relative layout.
  EXPECT_EQ(snapshot(backup()), begin);
  change_live();
  const Snapshot changed = snapshot(ws_);
  ASSERT_TRUE(remove_transaction_marker(ws_));
  discard_transaction_backup(ws_);
  EXPECT_TRUE(artifacts().empty());
  EXPECT_EQ(snapshot(ws_), changed);
}

TEST_F(RecoveryMarkerTest, RollbackPutsTheBeginStateBack) {
  const Snapshot begin = snapshot(ws_);
  ASSERT_TRUE(prepare_backup_marker(ws_));
  change_live();
  ASSERT_TRUE(restore_workspace_backup(ws_));
  EXPECT_EQ(snapshot(ws_), begin);
  EXPECT_TRUE(artifacts().empty());
}

TEST_F(RecoveryMarkerTest, EntriesMissingAtBeginAreMissingAfterRollback) {
  // Removed before the begin snapshot, so the begin state lacks "blobs".
  fs::remove_all(ws_ / "blobs");
  const Snapshot begin = snapshot(ws_);
  ASSERT_TRUE(prepare_backup_marker(ws_));
  // An entry missing at BEGIN is recorded by its absence in the backup. Rollback must therefore
  // delete the "blobs" tree that change_live creates.
  EXPECT_FALSE(fs::exists(backup() / "blobs"));
  change_live();
  ASSERT_TRUE(restore_workspace_backup(ws_));
  EXPECT_EQ(snapshot(ws_), begin);
  EXPECT_FALSE(fs::exists(ws_ / "blobs"));
}

// With a marker present, preparation must neither overwrite the marker nor clear the backup or the
// temporary marker, since these may belong to an unfinished transaction.
TEST_F(RecoveryMarkerTest, AnExistingMarkerRefusesPreparationAndRemovesNothing) {
  put(marker(), "anything");
  fs::create_directories(backup() / "chunks");
  put(marker_tmp(), "tmp");
  EXPECT_EQ(error_text(prepare_backup_marker(ws_)),
            "transaction error: workspace already has an active recovery marker");
  EXPECT_EQ(get(marker()), "anything");
  EXPECT_TRUE(fs::exists(backup() / "chunks"));
  EXPECT_EQ(get(marker_tmp()), "tmp");
}

TEST_F(RecoveryMarkerTest, StaleBackupAndTemporaryMarkerAreReplacedByPreparation) {
  fs::create_directories(backup() / "chunks");
  put(backup() / "chunks/chunk_00009.zqd", "stale");
  put(marker_tmp(), "stale");
  ASSERT_TRUE(prepare_backup_marker(ws_));
  // The stale chunk_00009 must not survive into the new backup, so preparation replaces the
  // leftover backup rather than merging into it.
  EXPECT_EQ(snapshot(backup()), snapshot(ws_));
  EXPECT_FALSE(fs::exists(marker_tmp()));
}

// Blob files never change in place, so the backup holds them as second names of the live files;
// the manifest and chunk files, which do change in place, are copies. A restore links them back.
TEST_F(RecoveryMarkerTest, TheBackupLinksBlobFilesAndCopiesTheRest) {
  ASSERT_TRUE(prepare_backup_marker(ws_));
  EXPECT_EQ(snapshot(backup()), snapshot(ws_));
  EXPECT_TRUE(fs::equivalent(backup() / "blobs/ab/abcd", ws_ / "blobs/ab/abcd"));
  EXPECT_FALSE(fs::equivalent(backup() / "chunks/chunk_00000.zqd", ws_ / "chunks/chunk_00000.zqd"));
  EXPECT_FALSE(fs::equivalent(backup() / "zq_manifest.json", ws_ / "zq_manifest.json"));
  const Snapshot before = snapshot(ws_);
  change_live();
  ASSERT_TRUE(restore_workspace_backup(ws_));
  EXPECT_EQ(snapshot(ws_), before);
  // After the restore the blob file has a single name again, which shows the backup's second name
  // went away with the backup.
  EXPECT_EQ(fs::hard_link_count(ws_ / "blobs/ab/abcd"), 1u);
}

TEST_F(RecoveryMarkerTest, ALinkInAProtectedTreeFailsPreparationAndLeavesNoArtifacts) {
  put(dir_ / "outside", "not part of the workspace");
  // Three placements are tried: a link where a chunk file would sit, a link file inside a blob
  // subdirectory, and a link in place of a whole directory. Each link is removed at the end of its
  // iteration, so each pass sees only one.
  for (const char* link : {"chunks/chunk_00001.zqd", "blobs/ab/link", "blobs/cd"}) {
    fs::create_symlink(dir_ / "outside", ws_ / link);
    EXPECT_EQ(error_text(prepare_backup_marker(ws_)),
              "transaction error: refusing to copy symlink in workspace transaction: " +
                  (ws_ / link).string())
        << link;
    EXPECT_TRUE(artifacts().empty()) << link;
    fs::remove(ws_ / link);
  }
}

TEST_F(RecoveryMarkerTest, AFailedPreparationWhoseCleanupFailsIsOutcomeUnknown) {
  {
    ScopedFaultInjection injection;
    // Only the second Copy call fails, so preparation fails after starting the backup, and the
    // cleanup is expected to remove what was built.
    injection.fail_nth(FaultOp::Copy, 2, EIO);
    EXPECT_EQ(error_text(prepare_backup_marker(ws_)), "i/o error: Input/output error (os error 5)");
  }
  EXPECT_TRUE(artifacts().empty());
  {
    ScopedFaultInjection injection;
    injection.fail_nth(FaultOp::Copy, 2, EIO);
    injection.fail_nth(FaultOp::Remove, 3, ENOSPC);  // the backup's removal in the cleanup
    EXPECT_EQ(error_text(prepare_backup_marker(ws_)),
              "transaction outcome is unknown: transaction preparation failed (i/o error: "
              "Input/output error (os error 5)); recovery-artifact cleanup also failed (i/o error: "
              "No space left on device (os error 28))");
  }
  // The failed preparation leaves a backup but no marker, so the leftover cannot trigger a
  // restore.
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(marker()));
  ASSERT_TRUE(recover_workspace_transaction(ws_));  // a backup without a marker goes
  EXPECT_TRUE(artifacts().empty());
}

TEST_F(RecoveryMarkerTest, CommitAndRestoreNeedTheirRecoveryFiles) {
  // Commit without a prior preparation fails instead of silently succeeding.
  EXPECT_EQ(error_text(remove_transaction_marker(ws_)),
            "transaction error: filesystem transaction recovery marker is missing");
  ASSERT_TRUE(prepare_backup_marker(ws_));
  // Restore needs the marker as well as the backup.
  fs::remove(marker());
  EXPECT_EQ(error_text(restore_workspace_backup(ws_)),
            "transaction error: workspace transaction recovery files are incomplete");
  put(marker(), "ZQTX1\n");
  fs::remove(backup() / "zq_manifest.json");
  // A directory in place of the backup manifest also counts as incomplete, so restore checks that
  // the manifest is a file before acting.
  fs::create_directory(backup() / "zq_manifest.json");
  EXPECT_EQ(error_text(restore_workspace_backup(ws_)),
            "transaction error: workspace transaction recovery files are incomplete");
}

TEST_F(RecoveryMarkerTest, RecoveryRestoresOnlyBehindAMarker) {
  // A marker without a backup manifest.
  put(marker(), "ZQTX1\n");
  EXPECT_EQ(error_text(recover_workspace_transaction(ws_)),
            "transaction error: active transaction has no valid recovery manifest");
  fs::remove(marker());

  // A backup without a marker, and a leftover temporary marker: both go, the live data stays.
  const Snapshot begin = snapshot(ws_);
  ASSERT_TRUE(prepare_backup_marker(ws_));
  change_live();
  const Snapshot changed = snapshot(ws_);
  fs::remove(marker());
  // A temporary marker with the same content as a real one still does not trigger a restore; only
  // the final marker name counts.
  put(marker_tmp(), "ZQTX1\n");
  ASSERT_TRUE(recover_workspace_transaction(ws_));
  EXPECT_EQ(snapshot(ws_), changed);
  EXPECT_TRUE(artifacts().empty());

  // A marker of any content restores.
  make_begin_state();
  ASSERT_TRUE(prepare_backup_marker(ws_));
  change_live();
  // Recovery does not check the marker's content.
  put(marker(), "something else entirely");
  ASSERT_TRUE(recover_workspace_transaction(ws_));
  EXPECT_EQ(snapshot(ws_), begin);
  EXPECT_TRUE(artifacts().empty());
}

TEST_F(RecoveryMarkerTest, RestoreRefusesLinksBeforeTouchingLiveEntries) {
  ASSERT_TRUE(prepare_backup_marker(ws_));
  change_live();
  const Snapshot changed = snapshot(ws_);
  put(dir_ / "outside", "x");

  // A link inside the backup is refused during recovery before any live entry changes, as the
  // unchanged snapshot below shows.
  fs::create_symlink(dir_ / "outside", backup() / "blobs/ab/link");
  EXPECT_EQ(error_text(recover_workspace_transaction(ws_)),
            "transaction error: refusing to copy symlink in workspace transaction: " +
                (backup() / "blobs/ab/link").string());
  EXPECT_EQ(snapshot(ws_), changed);
  fs::remove(backup() / "blobs/ab/link");

  fs::rename(ws_ / "chunks", dir_ / "chunks_elsewhere");
  // The live chunks directory is moved away and replaced by a symlink to it. Restore refuses to
  // replace the link, and it keeps both marker and backup so a later recovery can still run.
  fs::create_symlink(dir_ / "chunks_elsewhere", ws_ / "chunks");
  EXPECT_EQ(error_text(restore_workspace_backup(ws_)),
            "transaction error: refusing to replace symlink during transaction recovery: " +
                (ws_ / "chunks").string());
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(backup()));
  // This is the 4096-byte chunk from change_live, reached through the link and left untouched.
  EXPECT_EQ(get(dir_ / "chunks_elsewhere/chunk_00001.zqd"), std::string(4096, 'c'));
}

// ---- Crash matrix ------------------------------------------------------------------------------

// Runs `setup`, then `step` in a child stopped at `point`; then recovers and returns the live
// state. Expects the child to have been stopped and recovery to leave no artifacts.
class MarkerCrashTest : public RecoveryMarkerTest {
 protected:
  // setup runs in the parent without injection, and only step runs in the child with the point
  // armed. A step that finishes without reaching its point returns 0 and fails the exit-code
  // check. marker_at_crash records whether the marker existed after the stop and before recovery.
  Snapshot crash_and_recover(const std::function<void()>& setup, const std::function<void()>& step,
                             const CrashPoint& point, bool* marker_at_crash = nullptr) {
    setup();
    int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      step();
      return 0;
    });
    EXPECT_EQ(status, kCrashExitCode) << point.text();
    if (marker_at_crash) *marker_at_crash = fs::exists(marker());
    Status recovered = recover_workspace_transaction(ws_);
    EXPECT_TRUE(recovered) << point.text() << ": " << error_text(recovered);
    EXPECT_TRUE(artifacts().empty()) << point.text();
    return snapshot(ws_);
  }

  // Leaves an active transaction: marker and backup hold the begin state while the live entries
  // are changed.
  void begin_and_change() {
    make_begin_state();
    ASSERT_TRUE(prepare_backup_marker(ws_));
    change_live();
  }
};

TEST_F(MarkerCrashTest, CrashDuringPreparationRecoversTheBeginState) {
  const Snapshot begin = snapshot(ws_);
  const std::vector<CrashPoint> points =
      crash_points_of(kFileOps, [&] { ASSERT_TRUE(prepare_backup_marker(ws_)); });
  for (const CrashPoint& p : points) {
    // Live entries are not changed during preparation, so every crash there must recover to the
    // begin state.
    Snapshot after = crash_and_recover([&] { make_begin_state(); },
                                       [&] { (void)prepare_backup_marker(ws_); }, p);
    EXPECT_EQ(after, begin) << p.text();
  }
}

TEST_F(MarkerCrashTest, CrashDuringCommitRecoversBeginOrCommittedState) {
  const Snapshot begin = snapshot(ws_);
  begin_and_change();
  // The changed live state, which is what commit keeps.
  const Snapshot committed = snapshot(ws_);
  const std::vector<CrashPoint> points = crash_points_of(kFileOps, [&] {
    ASSERT_TRUE(remove_transaction_marker(ws_));
    discard_transaction_backup(ws_);
  });
  for (const CrashPoint& p : points) {
    bool marker_at_crash = false;
    Snapshot after = crash_and_recover([&] { begin_and_change(); },
                                       [&] {
                                         if (remove_transaction_marker(ws_))
                                           discard_transaction_backup(ws_);
                                       },
                                       p, &marker_at_crash);
    // The marker's removal is the commit point.
    const bool committed_point =
        !(p.op == FaultOp::Remove && p.n == 1 && p.timing == CrashTiming::Before);
    EXPECT_EQ(marker_at_crash, !committed_point) << p.text();
    EXPECT_EQ(after, committed_point ? committed : begin) << p.text();
  }
}

TEST_F(MarkerCrashTest, CrashDuringRollbackOrRecoveryRecoversTheBeginState) {
  const Snapshot begin = snapshot(ws_);
  begin_and_change();
  const std::vector<CrashPoint> points =
      crash_points_of(kFileOps, [&] { ASSERT_TRUE(restore_workspace_backup(ws_)); });
  // Each point is replayed twice: once interrupting a rollback and once interrupting recovery
  // itself. The points are gathered from restore_workspace_backup, and either way the following
  // recovery must finish the rollback.
  for (const CrashPoint& p : points) {
    Snapshot after = crash_and_recover([&] { begin_and_change(); },
                                       [&] { (void)restore_workspace_backup(ws_); }, p);
    EXPECT_EQ(after, begin) << "rollback " << p.text();
    after = crash_and_recover([&] { begin_and_change(); },
                              [&] { (void)recover_workspace_transaction(ws_); }, p);
    EXPECT_EQ(after, begin) << "recovery " << p.text();
  }
}

}  // namespace
}  // namespace zq
