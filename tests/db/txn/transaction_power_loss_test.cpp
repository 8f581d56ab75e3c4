// Power-loss safety of the workspace's write paths: each piece of work runs in a child under the
// power-loss model and is cut at every counted file operation (a seeded sample of them in a long
// matrix); every variant of what the cut leaves must open and hold exactly the state before the
// work or after it, after it when the cut came once the work had returned, and on a logged
// workspace serve a change stream that agrees. The work: explicit transactions (commit and
// rollback), autocommitted statements, recovery of an interrupted transaction, and pruning of
// the commit log (which writes its checkpoint), in both durable modes where they apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/publish/publish.h"
#include "db/txn/transaction.h"
#include "platform/file_ops.h"
#include "support/child_process.h"
#include "support/power_cut.h"
#include "txn_power_cut.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::kBeginRows;
using testing::must_select;
using testing::Rows;
using testing::T;
using testing::TxnMode;
using testing_platform::PowerCutMatrix;
using testing_platform::run_in_child;

const std::string kLong = "a text long enough to live in the blob store";
const Rows kCommittedRows = {{I(2), T(kLong)}, {I(10), T("one")}};
const Rows kInsertedRows = {{I(1), T("one")}, {I(2), T(kLong)}};

Status run_transaction(Database& db, bool commit) {
  ZQ_TRY(begin_transaction(db));
  ZQ_TRY(testing::run_sql(db, "INSERT INTO t VALUES (2, '" + kLong + "')"));
  ZQ_TRY(testing::run_sql(db, "UPDATE t SET a = 10 WHERE a = 1"));
  if (commit) return commit_transaction(db);
  ZQ_TRY(publish_catalog(db));  // the transaction's pages reach the chunk files first
  return rollback_transaction(db);
}

class TransactionPowerLoss : public testing::TxnPowerCutTest {
 protected:
  void SetUp() override {
    TxnPowerCutTest::SetUp();
    db_.reset();
  }

  // Opens a materialized workspace and checks that it holds `before` or `after` (only `after`
  // when `finished`), no transaction files, and on a logged workspace a change stream holding
  // commit 3 exactly when it holds `after`.
  void check_state(const fs::path& tree, const Rows& after, bool finished,
                   const std::string& where) const {
    std::optional<Database> db = open_tree(tree, where);
    if (!db) return;
    const Rows rows = must_select(*db, "SELECT * FROM t");
    const bool is_after = rows == after;
    if (finished) {
      EXPECT_TRUE(is_after) << where << ": the finished work is lost";
    } else {
      EXPECT_TRUE(rows == kBeginRows || is_after) << where;
    }
    for (const char* name :
         {".zq_transaction_active", ".zq_transaction_active.tmp", ".zq_transaction_backup",
          ".zq-log/active", ".zq-log/preparing", ".zq-log/discarded"}) {
      EXPECT_FALSE(fs::exists(tree / name)) << where << ": " << name;
    }
    if (!journal()) return;
    // The fixture's two statements were commits 1 and 2.
    Result<std::vector<ChangeCommit>> changes = changes_since(*db, 2, 10);
    ASSERT_TRUE(changes) << where << ": " << error_text(changes);
    const bool has_commit = rows != kBeginRows;
    ASSERT_EQ(changes->size(), has_commit ? 1u : 0u) << where;
    if (has_commit) {
      EXPECT_EQ(changes->front().sequence, 3u) << where;
      EXPECT_EQ(changes->front().after_tx, db->clock) << where;
      EXPECT_EQ(changes->front().manifest, read_file(tree / "zq_manifest.json").value()) << where;
      EXPECT_EQ(changes->front().blobs.size(), 1u) << where;
    }
  }

  // Runs `work` on a handle of the saved base under the model, cut everywhere.
  void cut_everywhere(const std::function<void(Database&)>& work, const Rows& after) {
    run_cut_matrix(journal() ? 7 : 3, work,
                   [&](const fs::path& tree, bool finished, const std::string& where) {
                     check_state(tree, after, finished, where);
                   });
  }
};

TEST_P(TransactionPowerLoss, PowerCutAnywhereInACommitKeepsBeginOrCommittedState) {
  cut_everywhere([](Database& db) { (void)run_transaction(db, true); }, kCommittedRows);
}

TEST_P(TransactionPowerLoss, PowerCutAnywhereInARollbackKeepsTheBeginState) {
  cut_everywhere([](Database& db) { (void)run_transaction(db, false); }, kBeginRows);
}

TEST_P(TransactionPowerLoss, PowerCutAnywhereInRecoveryKeepsTheBeginState) {
  // A child leaves a transaction open with its pages written, as a crash would.
  const int status = run_in_child([&] {
    std::optional<Database> db = open_tree(ws(), "setup");
    if (!db || !begin_transaction(*db)) return 1;
    if (!testing::run_sql(*db, "INSERT INTO t VALUES (2, '" + kLong + "')")) return 1;
    if (!testing::run_sql(*db, "UPDATE t SET a = 10 WHERE a = 1") || !publish_catalog(*db)) {
      return 1;
    }
    return 0;
  });
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(exists(".zq_transaction_active") || exists(".zq-log/active"));
  cut_everywhere([](Database&) {}, kBeginRows);  // opening the workspace recovers it
}

INSTANTIATE_TEST_SUITE_P(Modes, TransactionPowerLoss,
                         ::testing::Values(TxnMode::Marker, TxnMode::Journal), testing::mode_name);

// Work that only a logged workspace makes crash-safe (unlogged, a statement outside a
// transaction rewrites the manifest without a flush, by design).
class LoggedWorkspacePowerLoss : public TransactionPowerLoss {};

TEST_P(LoggedWorkspacePowerLoss, PowerCutAnywhereInAnAutocommittedStatementKeepsBeginOrItsState) {
  cut_everywhere(
      [](Database& db) { (void)testing::run_sql(db, "INSERT INTO t VALUES (2, '" + kLong + "')"); },
      kInsertedRows);
}

// The publish moves the journal into place with no page image in it (the transaction had only
// appended pages); the page overwritten afterwards takes its image into the journal in place, whose
// name and whose directory entry must be durable before the page is overwritten.
TEST_P(LoggedWorkspacePowerLoss, PowerCutAnywhereInAnOverwriteAfterThePublishKeepsBeginOrCommit) {
  cut_everywhere(
      [](Database& db) {
        if (!begin_transaction(db)) return;
        if (!testing::run_sql(db, "CREATE TABLE u (a, b)")) return;
        if (!testing::run_sql(db, "INSERT INTO u VALUES (2, '" + kLong + "')")) return;
        if (!publish_catalog(db)) return;
        if (!testing::run_sql(db, "UPDATE t SET a = 10 WHERE a = 1")) return;
        (void)commit_transaction(db);
      },
      {{I(10), T("one")}});
}

// Pruning the commit log removes retained commits and rewrites the checkpoint; a cut anywhere
// leaves a history that loads, whole from whatever the checkpoint says.
TEST_P(LoggedWorkspacePowerLoss, PowerCutAnywhereInPruningLeavesAWholeHistory) {
  {
    std::optional<Database> db = open_tree(ws(), "setup");
    ASSERT_TRUE(db);
    testing::must_mutate(*db, "INSERT INTO t VALUES (2, 'two')");
    testing::must_mutate(*db, "INSERT INTO t VALUES (3, 'three')");
  }
  const auto prune = [](Database& db) { (void)prune_changes(db, 3); };
  run_cut_matrix(11, prune, [&](const fs::path& tree, bool finished, const std::string& where) {
    std::optional<Database> db = open_tree(tree, where);
    if (!db) return;
    EXPECT_EQ(must_select(*db, "SELECT a FROM t").size(), 3u) << where;
    Result<CommitLogStatus> status = get_commit_log_status(*db);
    ASSERT_TRUE(status) << where << ": " << error_text(status);
    EXPECT_EQ(status->head_sequence, 4u) << where;
    if (finished) {
      EXPECT_EQ(status->pruned_through, 3u) << where;
    }
    ASSERT_TRUE(status->pruned_through == 0 || status->pruned_through == 3) << where;
    Result<std::vector<ChangeCommit>> changes = changes_since(*db, status->pruned_through, 10);
    ASSERT_TRUE(changes) << where << ": " << error_text(changes);
    ASSERT_FALSE(changes->empty()) << where;
    EXPECT_EQ(changes->back().sequence, 4u) << where;
    EXPECT_EQ(changes->front().sequence, status->pruned_through + 1) << where;
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, LoggedWorkspacePowerLoss, ::testing::Values(TxnMode::Journal),
                         testing::mode_name);

// The first logged statement of a workspace that has data but no log yet creates `.zq-log`
// and overwrites a page in place: the log must be durable before the page is.
class UnloggedWorkspacePowerLoss : public TransactionPowerLoss {};

TEST_P(UnloggedWorkspacePowerLoss, PowerCutAnywhereInTheFirstLoggedStatementKeepsBeginOrItsState) {
  save_base();
  const Rows after = {{I(1), T("uno")}};
  PowerCutMatrix matrix;
  matrix.root = ws();
  matrix.output = dir_ / "cut";
  matrix.seed = 13;
  matrix.reset = [&] { reset_workspace(); };
  matrix.work = [&] {
    Result<Database> db = open_workspace(ws());
    if (!db || !enable_commit_log(*db, {})) return;
    (void)testing::run_sql(*db, "UPDATE t SET b = 'uno' WHERE a = 1");
  };
  matrix.check = [&](const fs::path& tree, bool finished, const std::string& where) {
    Result<Database> db = open_workspace(tree);
    ASSERT_TRUE(db) << where << ": " << error_text(db);
    const Rows rows = must_select(*db, "SELECT * FROM t");
    if (finished) {
      EXPECT_EQ(rows, after) << where;
    } else {
      EXPECT_TRUE(rows == kBeginRows || rows == after) << where;
    }
    Result<std::vector<ChangeCommit>> changes = changes_since(*db, 0, 10);
    ASSERT_TRUE(changes) << where << ": " << error_text(changes);
    ASSERT_EQ(changes->size(), rows == after ? 1u : 0u) << where;
    if (rows == after) {
      EXPECT_EQ(changes->front().manifest, read_file(tree / "zq_manifest.json").value()) << where;
    }
  };
  EXPECT_GT(run_power_cut_matrix(matrix), 1u);
}

// With blob files present at BEGIN the backup holds them as hard links of the live files: a cut
// anywhere in a commit, a rollback or the recovery of an interrupted transaction that rewrites
// and adds blobs leaves the state of BEGIN or the committed one, every blob intact.
TEST_P(UnloggedWorkspacePowerLoss, PowerCutAnywhereOverLinkedBlobBackupsKeepsBeginOrCommitted) {
  const std::string other = "another text long enough for the blob store";
  {
    std::optional<Database> db = open_tree(ws(), "setup");
    ASSERT_TRUE(db);
    testing::must_run(*db, "BEGIN");
    testing::must_mutate(*db, "INSERT INTO t VALUES (2, '" + kLong + "'), (3, '" + other + "')");
    testing::must_run(*db, "COMMIT");
  }
  const Rows begin = {{I(1), T("one")}, {I(2), T(kLong)}, {I(3), T(other)}};
  const Rows committed = {{I(1), T("one")}, {I(2), T(other + " again")}, {I(3), T(other)},
                          {I(4), T(kLong + " too")}};
  const auto write = [&](Database& db) -> Status {
    ZQ_TRY(begin_transaction(db));
    ZQ_TRY(testing::run_sql(db, "UPDATE t SET b = '" + other + " again' WHERE a = 2"));
    ZQ_TRY(testing::run_sql(db, "INSERT INTO t VALUES (4, '" + kLong + " too')"));
    return publish_catalog(db);
  };
  const auto check = [&](const Rows& after) {
    return [&, after](const fs::path& tree, bool finished, const std::string& where) {
      std::optional<Database> db = open_tree(tree, where);
      if (!db) return;
      const Rows rows = must_select(*db, "SELECT * FROM t ORDER BY a");
      EXPECT_TRUE(rows == after || (!finished && rows == begin))
          << where << ": " << ::testing::PrintToString(rows);
      EXPECT_FALSE(fs::exists(tree / ".zq_transaction_active")) << where;
      EXPECT_FALSE(fs::exists(tree / ".zq_transaction_backup")) << where;
    };
  };
  run_cut_matrix(
      17, [&](Database& db) { (void)(write(db) && commit_transaction(db)); }, check(committed));
  reset_workspace();
  run_cut_matrix(
      19, [&](Database& db) { (void)(write(db) && rollback_transaction(db)); }, check(begin));
  reset_workspace();
  const int status = run_in_child([&] {
    std::optional<Database> db = open_tree(ws(), "interrupted");
    return db && write(*db) ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(exists(".zq_transaction_active"));
  run_cut_matrix(23, [](Database&) {}, check(begin));  // opening the workspace recovers it
}

INSTANTIATE_TEST_SUITE_P(Modes, UnloggedWorkspacePowerLoss, ::testing::Values(TxnMode::Marker),
                         testing::mode_name);

}  // namespace
}  // namespace zq
