// The commit log through a database handle: enabling it with its limits, the status report, the
// change stream of real commits (automatic transactions of SQL statements), pruning under the
// workspace lock, and the three limits seen from the statements they stop.
#include "db/txn/commit_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "db/open/open.h"
#include "db/txn/transaction.h"
#include "journal/change_commit_json.h"
#include "platform/fault_injection.h"
#include "platform/file_ops.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::Rows;
using testing::run_sql;
using testing::T;

// Error text enable_commit_log returns for any rejected limits; the table below expects it for
// every invalid case.
constexpr char kInvalidLimits[] = "query resource limit exceeded: invalid commit-log limits";
// Shared text of both byte limits. It is the answer when retained bytes fill up
// (RetainedBytesStopStatementsUntilPruned) and when a single transaction grows too large at commit
// (TransactionOverItsByteLimitStaysOpenForRollback).
constexpr char kByteLimit[] =
    "query resource limit exceeded: commit log byte limit reached; reduce transaction or prune "
    "history";
// Long enough to be stored as a blob: the INSERT commit below carries it as one blob, hashed with
// BLAKE3 and kept byte for byte.
const std::string kLong = "a text long enough to live in the blob store";

class CommitLogOps : public testing_platform::ScratchDirTest {
 protected:
  fs::path ws() const { return dir_ / "ws"; }

  // A workspace with the commit log on (with `limits`) and table t (a, b), created as commit 1.
  Database logged(CommitLogLimits limits = {}) {
    // If the open fails, the expectation records it and an in-memory handle comes back, so the
    // caller fails cleanly without the log or table t.
    Result<Database> db = open_workspace(ws());
    EXPECT_TRUE(db) << error_text(db);
    if (!db) return open_memory();
    EXPECT_TRUE(enable_commit_log(*db, limits));
    // Runs after the log is on, so CREATE TABLE becomes commit 1. The tests count from it: two
    // INSERTs give a head of 3.
    must_run(*db, "CREATE TABLE t (a, b)");
    return std::move(*db);
  }

  // Gives either the serialized status or the error text, so one string comparison covers both
  // outcomes.
  static std::string status_json(Database& db) {
    Result<CommitLogStatus> status = get_commit_log_status(db);
    return status ? serialize_commit_log_status(*status) : error_text(status);
  }
};

TEST_F(CommitLogOps, EnablingChecksItsLimitsAndTheHandle) {
  Result<Database> db = open_workspace(ws());
  ASSERT_TRUE(db);
  struct Case {
    CommitLogLimits limits;
    bool valid;
  };
  // Fields in print order: max_transaction_bytes, max_retained_bytes, max_retained_commits. Byte
  // limits must lie in 1..268435456, commits in 1..65536, and a transaction may not exceed the
  // retained bytes ({2, 1, 1} fails). Zero is rejected here, though commit_log_limits_or_defaults
  // turns zeros into defaults.
  const Case cases[] = {
      {{1, 1, 1}, true},  {{268435456, 268435456, 65536}, true},
      {{0, 1, 1}, false}, {{268435457, 268435457, 1}, false},
      {{2, 1, 1}, false}, {{1, 1, 65537}, false},
      {{1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    db->commit_log.reset();
    EXPECT_EQ(error_text(enable_commit_log(*db, c.limits)), c.valid ? "<ok>" : kInvalidLimits)
        << c.limits.max_transaction_bytes << " " << c.limits.max_retained_bytes << " "
        << c.limits.max_retained_commits;
    EXPECT_EQ(db->commit_log.has_value(), c.valid);
  }

  db->format_version = 3;
  db->manifest_durable = true;
  ASSERT_TRUE(enable_commit_log(*db, {}));
  EXPECT_EQ(db->format_version, 7);
  // Switching the log on published the logged manifest atomically: every later open finds it on.
  EXPECT_TRUE(db->manifest_durable);
  {
    // A second handle on the same workspace sees the log on, so the setting lives on disk, not
    // only in this handle. The block closes it before the next step.
    Result<Database> other = open_workspace(ws());
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->commit_log.has_value());
  }
  db->format_version = 8;
  ASSERT_TRUE(enable_commit_log(*db, {}));
  EXPECT_EQ(db->format_version, 8);

  // Reconfiguring inside a transaction is refused; the rollback ends the transaction before the
  // memory checks.
  ASSERT_TRUE(begin_transaction(*db));
  EXPECT_EQ(error_text(enable_commit_log(*db, {})),
            "transaction error: cannot configure log during a transaction");
  ASSERT_TRUE(rollback_transaction(*db));

  // An in-memory handle is refused at every entry point. The status check reports the log as not
  // enabled, while the change stream and pruning report that a filesystem workspace is needed.
  Database memory = open_memory();
  EXPECT_EQ(error_text(enable_commit_log(memory, {})),
            "transaction error: commit log requires a filesystem workspace");
  EXPECT_EQ(error_text(get_commit_log_status(memory)),
            "transaction error: commit log is not enabled; call enable_commit_log first");
  EXPECT_EQ(error_text(changes_since(memory, 0, 1)),
            "transaction error: change stream requires a filesystem workspace");
  EXPECT_EQ(error_text(prune_changes(memory, 0)),
            "transaction error: change stream requires a filesystem workspace");
}

TEST_F(CommitLogOps, ZeroLimitsSelectTheirDefaults) {
  // Each zero argument takes its default (67108864, 268435456, 4096) and non-zero values pass
  // unchanged. 300000000 is kept even though enable_commit_log rejects anything above 268435456.
  EXPECT_EQ(commit_log_limits_or_defaults(0, 0, 0), CommitLogLimits{});
  EXPECT_EQ(commit_log_limits_or_defaults(0, 300000000, 0),
            (CommitLogLimits{67108864, 300000000, 4096}));
  EXPECT_EQ(commit_log_limits_or_defaults(5, 6, 7), (CommitLogLimits{5, 6, 7}));
}

TEST_F(CommitLogOps, StatusBeforeTheFirstJournaledBegin) {
  Result<Database> db = open_workspace(ws());
  ASSERT_TRUE(db);
  // With the log off this makes no commit. After enabling, the status shows head 0, nothing
  // retained, and the default limits.
  must_run(*db, "CREATE TABLE t (a)");  // published with the log off
  EXPECT_EQ(status_json(*db),
            "transaction error: commit log is not enabled; call enable_commit_log first");
  ASSERT_TRUE(enable_commit_log(*db, {}));
  EXPECT_EQ(status_json(*db),
            "{\"head_sequence\":0,\"pruned_through\":0,\"retained_commits\":0,\"retained_bytes\":"
            "0,\"limits\":{\"max_transaction_bytes\":67108864,\"max_retained_bytes\":268435456,"
            "\"max_retained_commits\":4096}}");
}

TEST_F(CommitLogOps, ChangeStreamHoldsEveryCommitOfTheStatements) {
  // Commit 1 is the CREATE, 2 the INSERT and 3 the UPDATE, so cursor 0 yields three commits.
  Database db = logged();
  must_mutate(db, "INSERT INTO t VALUES (1, '" + kLong + "')");
  must_mutate(db, "UPDATE t SET a = 2 WHERE a = 1");

  Result<std::vector<ChangeCommit>> changes = changes_since(db, 0, 10);
  ASSERT_TRUE(changes) << error_text(changes);
  ASSERT_EQ(changes->size(), 3u);
  // Chains the commits: each before_tx must equal the previous after_tx, starting at 0, and the
  // last after_tx must equal the handle's clock.
  uint64_t clock = 0;
  std::string stream = "[";
  for (size_t i = 0; i < changes->size(); ++i) {
    const ChangeCommit& c = (*changes)[i];
    EXPECT_EQ(c.schema_version, 1u);
    EXPECT_EQ(c.sequence, i + 1);
    EXPECT_EQ(c.before_tx, clock) << "each commit starts where the one before ended";
    EXPECT_EQ(c.pages.empty(), i == 0) << "a new table has no page until its first row";
    clock = c.after_tx;
    const std::string json = serialize_change_commit(c);
    // Each commit must survive a round trip through its JSON unchanged, and the stream must be the
    // commits' JSON joined in a JSON array.
    EXPECT_EQ(read_change_commit_json(
                  std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()))
                  .value(),
              c);
    stream += (i ? "," : "") + json;
  }
  EXPECT_EQ(serialize_change_stream(*changes), stream + "]");
  EXPECT_EQ(clock, db.clock);
  // The newest commit's manifest holds the exact bytes of the workspace manifest file.
  EXPECT_EQ(changes->back().manifest, read_file(ws() / "zq_manifest.json").value());
  // The CREATE commit has before_tx and after_tx both 0, so creating the table does not advance
  // the clock.
  EXPECT_TRUE(serialize_change_commit((*changes)[0])
                  .starts_with("{\"schema_version\":1,\"sequence\":1,\"before_tx\":0,"
                               "\"after_tx\":0,\"manifest\":["));

  // The long text went in with the INSERT, once; the UPDATE reuses it.
  ASSERT_EQ((*changes)[1].blobs.size(), 1u);
  // Blob hash is the hex BLAKE3 of the text bytes; the UPDATE in commit 3 adds no blob because it
  // reuses the stored one.
  EXPECT_EQ(
      (*changes)[1].blobs[0].hash,
      to_hex(blake3(std::span(reinterpret_cast<const uint8_t*>(kLong.data()), kLong.size()))));
  EXPECT_EQ((*changes)[1].blobs[0].bytes, std::vector<uint8_t>(kLong.begin(), kLong.end()));
  EXPECT_TRUE((*changes)[2].blobs.empty());
}

TEST_F(CommitLogOps, PruningMovesTheCheckpointAndTheCursorFollows) {
  // Head is 3 after two INSERTs. Pruning through 2 leaves only commit 3 and removes the directory
  // of commit 2, whose name is the sequence padded to 20 digits.
  Database db = logged();
  must_mutate(db, "INSERT INTO t VALUES (1, 'one')");
  must_mutate(db, "INSERT INTO t VALUES (2, 'two')");
  ASSERT_TRUE(prune_changes(db, 2));
  Result<CommitLogStatus> status = get_commit_log_status(db);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->head_sequence, 3u);
  EXPECT_EQ(status->pruned_through, 2u);
  EXPECT_EQ(status->retained_commits, 1u);
  EXPECT_FALSE(fs::exists(ws() / ".zq-log/00000000000000000002"));

  // Cursor rules traced with pruned_through 2 and head 3: cursor 1 falls below the pruned point
  // and fails; cursor 2 yields commit 3; cursor 3 yields nothing; cursor 4 is beyond the head and
  // fails.
  EXPECT_EQ(error_text(changes_since(db, 1, 10)),
            "transaction error: change cursor 1 was pruned through 2; obtain a new base image");
  EXPECT_EQ(changes_since(db, 2, 10).value().size(), 1u);
  EXPECT_TRUE(changes_since(db, 3, 10).value().empty());
  EXPECT_EQ(error_text(changes_since(db, 4, 10)),
            "transaction error: change cursor is beyond the committed head");
  // Pruning below the checkpoint succeeds without moving it back, while pruning past the head is
  // refused.
  EXPECT_EQ(error_text(prune_changes(db, 1)), "<ok>");
  EXPECT_EQ(get_commit_log_status(db).value().pruned_through, 2u);
  EXPECT_EQ(error_text(prune_changes(db, 4)), "transaction error: cannot prune a future commit");

  // Inside its own transaction the handle may not prune. A second open fails while that
  // transaction holds the workspace lock.
  ASSERT_TRUE(begin_transaction(db));
  EXPECT_EQ(error_text(prune_changes(db, 3)),
            "transaction error: cannot prune during a transaction");
  Result<Database> other = open_workspace(ws());
  EXPECT_FALSE(other) << "the transaction holds the lock";
  ASSERT_TRUE(rollback_transaction(db));
}

TEST_F(CommitLogOps, PruningUnderAnotherHandlesTransactionIsRefused) {
  Database db = logged();
  // Another handle's open transaction makes the prune fail with this prefix. After its rollback,
  // pruning through commit 1 (the CREATE) succeeds.
  Result<Database> other = open_workspace(ws());
  ASSERT_TRUE(other);
  ASSERT_TRUE(begin_transaction(*other));
  EXPECT_TRUE(error_text(prune_changes(db, 1))
                  .starts_with("transaction error: workspace transaction is active in another "
                               "handle or process: "));
  ASSERT_TRUE(rollback_transaction(*other));
  EXPECT_TRUE(prune_changes(db, 1));
}

TEST_F(CommitLogOps, FullLogStopsStatementsUntilPruned) {
  // Three retained commits at most: the CREATE and two INSERTs fill the log. The third INSERT
  // fails without leaving its automatic transaction open, and pruning through 3 lets it in.
  Database db = logged(CommitLogLimits{1 << 20, 1 << 24, 3});
  must_mutate(db, "INSERT INTO t VALUES (1, 'one')");
  must_mutate(db, "INSERT INTO t VALUES (2, 'two')");
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (3, 'three')")),
            "query resource limit exceeded: commit log is full; prune acknowledged commits");
  EXPECT_FALSE(db.transaction.is_open());
  ASSERT_TRUE(prune_changes(db, 3));
  must_mutate(db, "INSERT INTO t VALUES (3, 'three')");
  EXPECT_EQ(must_select(db, "SELECT a FROM t"), (Rows{{I(1)}, {I(2)}, {I(3)}}));
}

TEST_F(CommitLogOps, RetainedBytesStopStatementsUntilPruned) {
  // 64 KiB for both the transaction and the retained bytes. Inserts run until the first failure
  // (at most 40), which must be the byte limit after more than two commits; the failed row is
  // absent, and pruning through the head makes room again.
  Database db = logged(CommitLogLimits{1 << 16, 1 << 16, 4096});
  int committed = 0;
  std::string failure;
  for (int i = 0; i < 40 && failure.empty(); ++i) {
    // error_text yields "<ok>" for a success, which counts as a commit and clears the failure.
    failure = error_text(run_sql(db, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')"));
    if (failure == "<ok>") {
      failure.clear();
      ++committed;
    }
  }
  EXPECT_EQ(failure, kByteLimit);
  EXPECT_GT(committed, 2);
  EXPECT_FALSE(db.transaction.is_open());
  EXPECT_EQ(must_select(db, "SELECT COUNT(*) FROM t"), (Rows{{I(committed)}}));
  ASSERT_TRUE(prune_changes(db, get_commit_log_status(db).value().head_sequence));
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (100, 'x')")), "<ok>");
}

TEST_F(CommitLogOps, TransactionOverItsByteLimitStaysOpenForRollback) {
  // The 3000-row transaction exceeds the 64 KiB transaction limit. Commit fails but the
  // transaction stays open, so rollback leaves only row 0. The small insert then becomes commit 3
  // (CREATE 1, 'kept' 2).
  Database db = logged(CommitLogLimits{1 << 16, 1 << 24, 4096});
  must_mutate(db, "INSERT INTO t VALUES (0, 'kept')");
  ASSERT_TRUE(begin_transaction(db));
  std::string sql = "INSERT INTO t VALUES (1, 'row')";
  for (int i = 2; i <= 3000; ++i) sql += ", (" + std::to_string(i) + ", 'row')";
  must_mutate(db, sql);
  EXPECT_EQ(error_text(commit_transaction(db)), kByteLimit);
  EXPECT_TRUE(db.transaction.is_open());
  ASSERT_TRUE(rollback_transaction(db));
  EXPECT_EQ(must_select(db, "SELECT a, b FROM t"), (Rows{{I(0), T("kept")}}));
  must_mutate(db, "INSERT INTO t VALUES (1, 'row'), (2, 'row')");
  EXPECT_EQ(get_commit_log_status(db).value().head_sequence, 3u);
}

// Switching the log on and pruning, each with one counted file operation failing in turn (with
// ENOSPC and with EIO). A plain error changed nothing; once the logged manifest or the new
// checkpoint is in place the answer is "transaction outcome is unknown", and the failing handle
// then agrees with what a fresh one finds and goes on working.
class CommitLogFaultSweep : public CommitLogOps {
 protected:
  // Pristine copy of the workspace taken at the start of sweep; reset_workspace restores it before
  // every faulted run.
  fs::path base() const { return dir_ / "base"; }

  void reset_workspace() const {
    fs::remove_all(ws());
    fs::copy(base(), ws(), fs::copy_options::recursive);
  }

  // Runs `act` on a fresh copy of the workspace once per counted call of each operation, that
  // call failing; `check` gets the handle, the answer text and whether it is an unknown outcome.
  void sweep(const std::function<Status(Database&)>& act,
             const std::function<void(Database&, const std::string&, bool)>& check) {
    // Copied before the counting run because that run carries act out for real and changes the
    // workspace.
    fs::copy(ws(), base(), fs::copy_options::recursive);
    std::vector<std::pair<FaultOp, uint64_t>> counts;
    {
      Result<Database> db = open_workspace(ws());
      ASSERT_TRUE(db);
      // No fault is armed: this pass only counts each operation kind during a successful act,
      // giving the call positions to fail later.
      ScopedFaultInjection counting;
      ASSERT_EQ(error_text(act(*db)), "<ok>");
      for (FaultOp op : {FaultOp::Read, FaultOp::Write, FaultOp::Fsync, FaultOp::Rename,
                         FaultOp::Create, FaultOp::Remove, FaultOp::Lock, FaultOp::Random}) {
        counts.emplace_back(op, counting.count(op));
      }
    }
    int unknown = 0;
    for (const auto& [op, count] : counts) {
      // One trial per operation kind, per call index from 1 to its count, and per errno. Each
      // trial gets a restored workspace and a fresh handle, and injection covers only act, so
      // check runs with no faults.
      for (uint64_t n = 1; n <= count; ++n) {
        for (int error : {ENOSPC, EIO}) {
          reset_workspace();
          Result<Database> db = open_workspace(ws());
          ASSERT_TRUE(db);
          std::string text;
          {
            ScopedFaultInjection injection;
            injection.fail_nth(op, n, error);
            text = error_text(act(*db));
          }
          const bool is_unknown = text.starts_with("transaction outcome is unknown: ");
          unknown += is_unknown ? 1 : 0;
          // Label of the trial: operation number, call index and answer text. The checks detect a
          // success by its ending ": <ok>".
          check(*db, "op " + std::to_string(static_cast<int>(op)) + " #" + std::to_string(n) +
                         ": " + text,
                is_unknown);
          // Stops at the first failing trial rather than repeating it across the rest of the
          // sweep.
          if (HasFailure()) return;
        }
      }
    }
    // At least one fault position must produce an unknown outcome, so the sweep really reaches
    // that path.
    EXPECT_GT(unknown, 0);
  }
};

TEST_F(CommitLogFaultSweep, EveryAnswerOfAFailedSwitchAgreesWithTheWorkspace) {
  {
    Result<Database> db = open_workspace(ws());
    ASSERT_TRUE(db);
    must_run(*db, "CREATE TABLE t (a, b)");
  }
  sweep([](Database& db) { return enable_commit_log(db, CommitLogLimits{}); },
        [&](Database& db, const std::string& where, bool unknown) {
          // A fresh handle shows what is on disk. The log is on exactly after success or an
          // unknown outcome, the failing handle must agree, and a row it inserts afterwards must
          // be visible to the fresh handle.
          Result<Database> fresh = open_workspace(ws());
          ASSERT_TRUE(fresh) << where;
          const bool on_disk = fresh->commit_log.has_value();
          EXPECT_EQ(db.commit_log.has_value(), on_disk) << where;
          EXPECT_EQ(on_disk, where.ends_with(": <ok>") || unknown) << where;
          EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (1, 'x')")), "<ok>") << where;
          EXPECT_EQ(must_select(*fresh, "SELECT * FROM t"), (Rows{{I(1), T("x")}})) << where;
        });
}

TEST_F(CommitLogFaultSweep, EveryAnswerOfAFailedPruneAgreesWithTheLog) {
  {
    // Commits 1 to 4 (CREATE and three INSERTs); the handle closes before the sweep.
    Database db = logged();  // commit 1
    for (int i = 2; i <= 4; ++i) {
      must_mutate(db, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')");
    }
  }
  sweep([](Database& db) { return prune_changes(db, 2); },
        [&](Database& db, const std::string& where, bool unknown) {
          Result<Database> fresh = open_workspace(ws());
          ASSERT_TRUE(fresh) << where;
          Result<CommitLogStatus> status = get_commit_log_status(*fresh);
          ASSERT_TRUE(status) << where << ": " << error_text(status);
          // Success or an unknown outcome means pruned through 2, with commits 3 and 4 left from
          // cursor 2. A plain error means nothing was pruned, with all four visible from cursor 0.
          const bool pruned = where.ends_with(": <ok>") || unknown;
          EXPECT_EQ(status->pruned_through, pruned ? 2u : 0u) << where;
          Result<std::vector<ChangeCommit>> changes = changes_since(*fresh, pruned ? 2 : 0, 10);
          ASSERT_TRUE(changes) << where << ": " << error_text(changes);
          EXPECT_EQ(changes->size(), pruned ? 2u : 4u) << where;
          // Pruning again finishes what a failure left.
          EXPECT_EQ(error_text(prune_changes(db, 2)), "<ok>") << where;
          EXPECT_EQ(get_commit_log_status(*fresh).value().retained_commits, 2u) << where;
        });
}

}  // namespace
}  // namespace zq
