// The commit log's history: loading and verifying it against the manifest's anchor, the change
// stream, pruning (with a crash matrix) and the status report.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/endian.h"
#include "journal/change_commit.h"
#include "journal/change_commit_json.h"
#include "journal/commit_log_history.h"
#include "journal/commit_log_state.h"
#include "journal/journal_files.h"
#include "json/json_reader.h"
#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing_platform::bytes_of;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

// Fixture that builds a workspace under the scratch directory and gives short helpers for the
// commit log's history, manifest, change stream and pruning. Each test starts from an empty `ws_`
// and lays down only the files it needs.
class CommitLogTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ws_ = dir_ / "ws";
    fs::create_directories(ws_);
  }

  // The `.zq-log` directory inside the workspace holds the retained commits, the checkpoint and
  // the staging directories.
  fs::path log() const { return ws_ / ".zq-log"; }
  // A retained commit is a directory named by its sequence as twenty zero-padded digits, so 3
  // becomes "00000000000000000003".
  fs::path seq_dir(uint64_t sequence) const { return log() / format_journal_entry_name(sequence); }

  // `extra` is spliced right after the version, so it must begin with a comma. For example,
  // manifest_text(8, ",\"logged_workspace\":true") yields
  // {"format_version":8,"logged_workspace":true,"clock":0,...}.
  static std::string manifest_text(int version, const std::string& extra = "") {
    return "{\"format_version\":" + std::to_string(version) + extra +
           ",\"clock\":0,\"page_count\":0,\"cas_hashes\":[]}";
  }

  void write_manifest(const std::string& text) { put(ws_ / "zq_manifest.json", text); }

  // A retained commit whose record carries `manifest`.
  void add_commit(uint64_t sequence, const std::string& manifest = "{}") {
    // The transaction numbers are derived from the sequence (commit 2 gets before_tx 20 and
    // after_tx 21), which lets the stream tests check which record came back. Adding the same
    // sequence twice fails the assertion, because write_checksummed_file refuses an existing path.
    fs::create_directories(seq_dir(sequence));
    ChangeCommit record;
    record.sequence = sequence;
    record.before_tx = sequence * 10;
    record.after_tx = sequence * 10 + 1;
    record.manifest = bytes_of(manifest);
    ASSERT_TRUE(write_checksummed_file(seq_dir(sequence) / "change",
                                       encode_change_commit(record, UINT64_MAX).value()));
  }

  // A logged format-8 workspace with commits 1..n anchored at n.
  void make_logged(uint64_t n) {
    // Every commit carries the "{}" manifest. The live format-8 manifest, with commit_sequence n
    // and logged_workspace true, is the anchor that loading checks the run against.
    for (uint64_t s = 1; s <= n; ++s) add_commit(s);
    write_manifest(manifest_text(
        8, ",\"commit_sequence\":" + std::to_string(n) + ",\"logged_workspace\":true"));
  }

  Result<CommitLogState> load() const { return load_commit_log_state(ws_); }
  Result<std::vector<ChangeCommit>> changes(uint64_t cursor, uint64_t max = 100) const {
    return read_changes_since(ws_, cursor, max);
  }
  Status prune(uint64_t through) const { return prune_commit_log(ws_, through); }

  // Reduces records to their sequences so that stream order can be compared as one vector.
  static std::vector<uint64_t> sequences(const std::vector<ChangeCommit>& records) {
    std::vector<uint64_t> out;
    for (const ChangeCommit& r : records) out.push_back(r.sequence);
    return out;
  }

  fs::path ws_;
};

TEST_F(CommitLogTest, AnchoredHistoryLoadsAsTheRunUpToTheAnchor) {
  make_logged(3);
  Result<CommitLogState> state = load();
  ASSERT_TRUE(state) << error_text(state);
  // The expected state is head 3, nothing pruned, and commits 1 to 3 retained.
  EXPECT_EQ(*state, (CommitLogState{3, 0, {1, 2, 3}}));
  EXPECT_EQ(load_commit_log_head(ws_).value(), 3u);

  // Names that are neither twenty-digit entries nor the checkpoint are passed over: a temporary
  // file, a stray file and a `discarded` directory do not make loading fail.
  put(log() / "checkpoint.tmpX", "ignored");
  put(log() / "notes", "ignored");
  fs::create_directories(log() / "discarded");
  EXPECT_TRUE(load());
}

TEST_F(CommitLogTest, ManifestsWithoutALogLoadByTheirAnchorAndVersion) {
  struct Case {
    std::string manifest;  // "" = no manifest
    std::string result;    // "head N" or the error
  };
  const std::string tail =
      "data corruption: commit history is missing its acknowledged tail; restore a verified backup";
  const std::string no_anchor =
      "data corruption: legacy commit history has no verifiable sequence anchor; restore a "
      "verified backup";
  const std::string marker = "data corruption: format-8 logging marker/sequence anchor mismatch";
  // No log exists in any case, so the manifest alone decides. A zero or absent anchor loads as
  // head 0, while a nonzero anchor lacks its tail. Formats 6 and 7 need an anchor. In format 8 the
  // marker and the anchor must agree: logged true needs commit_sequence, and logged false forbids
  // it.
  const Case cases[] = {
      {"", "head 0"},
      {manifest_text(3, ",\"commit_sequence\":0"), "head 0"},
      {manifest_text(3, ",\"commit_sequence\":5"), tail},
      {manifest_text(5), "head 0"},
      {manifest_text(6), no_anchor},
      {manifest_text(7), no_anchor},
      {manifest_text(8, ",\"logged_workspace\":false"), "head 0"},
      {manifest_text(8, ",\"logged_workspace\":true,\"commit_sequence\":0"), "head 0"},
      {manifest_text(8), marker},
      {manifest_text(8, ",\"logged_workspace\":true"), marker},
      {manifest_text(8, ",\"logged_workspace\":false,\"commit_sequence\":0"), marker},
      {manifest_text(9), "data corruption: unsupported workspace format version 9 (maximum 8)"},
      {"{\"format_version\":", "manifest error: EOF while parsing a value at line 1 column 18"},
  };
  for (const Case& c : cases) {
    // All cases share one workspace, so each one starts by removing the previous manifest.
    fs::remove(ws_ / "zq_manifest.json");
    if (!c.manifest.empty()) write_manifest(c.manifest);
    Result<CommitLogState> state = load();
    EXPECT_EQ(state ? "head " + std::to_string(state->head_sequence) : error_text(state), c.result)
        << c.manifest;
  }
}

TEST_F(CommitLogTest, BrokenHistoriesAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string error;
  };
  const Case cases[] = {
      {"newest commit deleted", [this] { fs::remove_all(seq_dir(3)); },
       "data corruption: commit history is missing its acknowledged tail; restore a verified "
       "backup"},
      {"middle commit deleted", [this] { fs::remove_all(seq_dir(2)); },
       "data corruption: commit history is missing an unpruned sequence"},
      {"commit above the anchor", [this] { add_commit(4); },
       "data corruption: commit history exceeds the manifest sequence anchor"},
      {"checkpoint above the anchor", [this] { ASSERT_TRUE(write_log_checkpoint(log(), 4)); },
       "data corruption: commit history exceeds the manifest sequence anchor"},
      {"checkpoint of 7 bytes",
       [this] {
         // The checksum over the seven zero bytes is valid, so the refusal is about the checkpoint
         // payload itself.
         ASSERT_TRUE(write_checksummed_file(log() / "checkpoint", std::vector<uint8_t>(7)));
       },
       "data corruption: invalid log checkpoint"},
      {"record missing", [this] { fs::remove(seq_dir(2) / "change"); },
       "i/o error: No such file or directory (os error 2)"},
      {"commit entry is a file",
       [this] {
         // Replaces commit 3's directory with a regular file of the same name.
         fs::remove_all(seq_dir(3));
         put(seq_dir(3), "file");
       },
       "data corruption: expected real journal directory: "},
      {"log is a link",
       [this] {
         // The log is moved aside and linked back, so its contents are intact but reached through
         // a link.
         fs::rename(log(), dir_ / "log_elsewhere");
         fs::create_symlink(dir_ / "log_elsewhere", log());
       },
       "data corruption: expected real journal directory: "},
  };
  // Each damage is destructive, so every case rebuilds a fresh three-commit history. Only a prefix
  // of the error is compared, because some messages end with a path.
  for (const Case& c : cases) {
    fs::remove_all(ws_);
    fs::create_directories(ws_);
    make_logged(3);
    c.damage();
    EXPECT_EQ(error_text(load()).substr(0, c.error.size()), c.error) << c.name;
  }
}

// A format-5 manifest has no anchor, so only the newest record's manifest is compared with the
// live one. Commit 1's "{}" is never checked.
TEST_F(CommitLogTest, UnanchoredHistoryIsCheckedAgainstItsNewestRecord) {
  const std::string manifest = manifest_text(5, ",\"note\":9");
  write_manifest(manifest);
  add_commit(1, "{}");
  add_commit(2, manifest);
  EXPECT_EQ(load().value(), (CommitLogState{2, 0, {1, 2}}));

  // Commit 3 becomes the newest, and its manifest differs from the live one only in `note`, which
  // is enough to refuse.
  add_commit(3, manifest_text(5, ",\"note\":8"));
  EXPECT_EQ(error_text(load()),
            "data corruption: legacy commit history does not match the database; restore a "
            "verified backup");
}

// While `active` exists, its saved `before` manifest (sequence 2) is the reference instead of the
// live one (sequence 3). The head is therefore 2, not a missing-tail error.
TEST_F(CommitLogTest, AnOpenJournalsSavedManifestIsTheReference) {
  make_logged(2);
  fs::create_directories(log() / "active");
  ASSERT_TRUE(write_checksummed_file(
      log() / "active/before",
      bytes_of(manifest_text(8, ",\"commit_sequence\":2,\"logged_workspace\":true"))));
  // The live manifest already carries the open transaction's sequence.
  write_manifest(manifest_text(8, ",\"commit_sequence\":3,\"logged_workspace\":true"));
  EXPECT_EQ(load().value().head_sequence, 2u);
}

// The directories are empty, so listing counts names without reading any record. Exactly the limit
// is accepted, and one more is refused.
TEST_F(CommitLogTest, TooManyRetainedCommitsAreRefused) {
  fs::create_directories(log());
  for (uint64_t s = 1; s <= kMaxRetainedCommitDirectories; ++s) {
    fs::create_directory(seq_dir(s));
  }
  EXPECT_EQ(list_retained_commits(log()).value().size(), kMaxRetainedCommitDirectories);
  fs::create_directory(seq_dir(kMaxRetainedCommitDirectories + 1));
  EXPECT_EQ(error_text(list_retained_commits(log())),
            "query resource limit exceeded: too many retained commits");
}

TEST_F(CommitLogTest, ChangeStreamAfterPruning) {
  make_logged(3);
  ASSERT_TRUE(prune(2));
  // Pruning through 2 leaves only commit 3 and the checkpoint that records the pruned boundary.
  EXPECT_EQ(names_in(log()), (std::vector<std::string>{"00000000000000000003", "checkpoint"}));
  EXPECT_EQ(load().value(), (CommitLogState{3, 2, {3}}));

  // A cursor names the last sequence already seen, so the stream returns the sequences above it. A
  // cursor below the pruned boundary is refused, one equal to the head yields nothing, and one
  // above the head is refused.
  EXPECT_EQ(error_text(changes(1)),
            "transaction error: change cursor 1 was pruned through 2; obtain a new base image");
  EXPECT_EQ(sequences(changes(2).value()), std::vector<uint64_t>{3});
  EXPECT_TRUE(changes(3).value().empty());
  EXPECT_EQ(error_text(changes(4)),
            "transaction error: change cursor is beyond the committed head");
  // A batch of 0 returns empty even for the pruned cursor 1, so the size is handled before the
  // cursor is checked. A size of 4097 is over the 4096 cap.
  EXPECT_TRUE(changes(1, 0).value().empty());
  EXPECT_EQ(error_text(changes(2, 4097)),
            "query resource limit exceeded: change batch exceeds 4096 commits");

  // Below the checkpoint nothing changes; beyond the head is refused.
  ASSERT_TRUE(prune(1));
  // Pruning below the checkpoint succeeds, but the checkpoint stays at 2.
  EXPECT_EQ(read_log_checkpoint(log()).value(), 2u);
  EXPECT_EQ(error_text(prune(4)), "transaction error: cannot prune a future commit");
  ASSERT_TRUE(prune(3));
  // Pruning through the head itself is allowed and leaves no commits retained.
  EXPECT_EQ(load().value(), (CommitLogState{3, 3, {}}));
}

TEST_F(CommitLogTest, ChangeStreamReturnsRecordsInOrderUpToMax) {
  make_logged(4);
  // With max 3 over four commits, the first three come back in order. The middle one's before_tx
  // is 2 × 10.
  std::vector<ChangeCommit> records = changes(0, 3).value();
  EXPECT_EQ(sequences(records), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(records[1].before_tx, 20u);
  EXPECT_EQ(sequences(changes(1).value()), (std::vector<uint64_t>{2, 3, 4}));
}

TEST_F(CommitLogTest, ChangeStreamRefusesRecordsOutOfSequenceOrSchema) {
  make_logged(2);
  ChangeCommit wrong;
  wrong.sequence = 7;
  // The old record is removed first, because write_checksummed_file refuses to overwrite.
  fs::remove(seq_dir(2) / "change");
  ASSERT_TRUE(write_checksummed_file(seq_dir(2) / "change",
                                     encode_change_commit(wrong, UINT64_MAX).value()));
  // The record stored at commit 2's position claims sequence 7.
  EXPECT_EQ(error_text(changes(0)), "data corruption: change stream sequence or schema mismatch");

  ChangeCommit schema2;
  schema2.schema_version = 2;
  schema2.sequence = 2;
  fs::remove(seq_dir(2) / "change");
  // This record is written as serialized JSON with the right sequence but schema version 2, and it
  // is refused all the same.
  ASSERT_TRUE(
      write_checksummed_file(seq_dir(2) / "change", bytes_of(serialize_change_commit(schema2))));
  EXPECT_EQ(error_text(changes(1)), "data corruption: change stream sequence or schema mismatch");
}

TEST_F(CommitLogTest, AnInterruptedPruningIsFinishedByTheNext) {
  make_logged(3);
  // Writing only the checkpoint mimics a prune stopped after its checkpoint. Load then reports
  // pruned through 2 while commits 1 to 3 are still present.
  ASSERT_TRUE(write_log_checkpoint(log(), 2));  // stopped after the checkpoint
  EXPECT_EQ(load().value(), (CommitLogState{3, 2, {1, 2, 3}}));
  // Repeating the same prune removes the leftover commits 1 and 2.
  ASSERT_TRUE(prune(2));
  EXPECT_EQ(load().value(), (CommitLogState{3, 2, {3}}));
}

TEST_F(CommitLogTest, PruningWithoutALogDirectoryFails) {
  write_manifest(manifest_text(3, ",\"commit_sequence\":0"));
  // The format-3 manifest with anchor 0 is enough to get past the anchor checks, so the failure is
  // the missing log itself. The ENOENT shows that pruning does not create the directory.
  Status r = prune(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), ENOENT);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(CommitLogTest, StatusCountsEveryRetainedDirectoryAndTheWholeTree) {
  // Status for a logged workspace at sequence 0, with no log directory, serializing the default
  // limits.
  write_manifest(manifest_text(8, ",\"commit_sequence\":0,\"logged_workspace\":true"));
  Result<CommitLogStatus> empty = read_commit_log_status(ws_, CommitLogLimits{});
  ASSERT_TRUE(empty) << error_text(empty);
  EXPECT_EQ(serialize_commit_log_status(*empty),
            "{\"head_sequence\":0,\"pruned_through\":0,\"retained_commits\":0,\"retained_bytes\":0,"
            "\"limits\":{\"max_transaction_bytes\":67108864,\"max_retained_bytes\":268435456,"
            "\"max_retained_commits\":4096}}");

  make_logged(3);
  ASSERT_TRUE(write_log_checkpoint(log(), 1));
  uint64_t visited = 0;
  const uint64_t bytes = scan_commit_log_tree(log(), 0, visited).value();
  // The limits passed in are echoed into the status unchanged. The bytes come from a full tree
  // walk, so they include the checkpoint and every commit file.
  Result<CommitLogStatus> status = read_commit_log_status(ws_, {1, 2, 3});
  ASSERT_TRUE(status) << error_text(status);
  // Retained commits is 3 although the checkpoint says 1 is pruned, because every retained
  // directory is counted.
  EXPECT_EQ(*status, (CommitLogStatus{3, 1, 3, bytes, {1, 2, 3}}));
}

TEST_F(CommitLogTest, CrashWhilePruningLeavesALoadableHistory) {
  constexpr FaultOp kOps[] = {FaultOp::Write,  FaultOp::Fsync,  FaultOp::Rename,
                              FaultOp::Create, FaultOp::Remove, FaultOp::Random};
  make_logged(4);
  const fs::path saved = dir_ / "saved";
  // Each replay starts from this copy of the four-commit history, because a run of prune changes
  // it.
  fs::copy(ws_, saved, fs::copy_options::recursive);
  std::vector<CrashPoint> points;
  {
    ScopedFaultInjection injection;
    // A clean, uncrashed run under injection records the operations that can serve as crash
    // points.
    ASSERT_TRUE(prune(3));
    points = crash_points(kOps, injection);
  }
  for (const CrashPoint& point : points) {
    const std::string where = point.text();
    fs::remove_all(ws_);
    fs::copy(saved, ws_, fs::copy_options::recursive);
    int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)prune(3);
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << where;
    Result<CommitLogState> state = load();
    ASSERT_TRUE(state) << where << ": " << error_text(state);
    EXPECT_EQ(state->head_sequence, 4u) << where;
    // A crash leaves either no checkpoint or the new one, never a partial boundary.
    ASSERT_TRUE(state->pruned_through == 0 || state->pruned_through == 3) << where;
    // Whatever the checkpoint says, the stream from it is whole.
    EXPECT_EQ(sequences(changes(state->pruned_through).value()).back(), 4u) << where;
    // Running the prune again after any crash finishes it, leaving only commit 4 retained.
    ASSERT_TRUE(prune(3)) << where;
    EXPECT_EQ(load().value(), (CommitLogState{4, 3, {4}})) << where;
  }
}

}  // namespace
}  // namespace zq
