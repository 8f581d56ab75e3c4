// BEGIN, COMMIT and ROLLBACK on a database handle: the memory snapshot, the read-only refusal,
// and workspace transactions in both durable modes, with the workspace lock held against other
// handles and processes, and real I/O failures (the platform's fault injection) during COMMIT
// and ROLLBACK.
#include "db/txn/transaction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/image/image.h"
#include "db/publish/publish.h"
#include "db/statement_api/dump_import.h"
#include "db/statement_api/prepared_statement.h"
#include "db/statement_api/write_batch.h"
#include "db/txn/commit_log.h"
#include "platform/fault_injection.h"
#include "platform/file_ops.h"
#include "support/child_process.h"
#include "txn_workspace.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::kBeginRows;
using testing::kLockConflict;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::Rows;
using testing::run_sql;
using testing::T;
using testing::TxnMode;
using testing::TxnWorkspaceTest;
using testing_platform::run_in_child;

constexpr char kNoTransaction[] = "transaction error: no transaction is active";
constexpr char kEio[] = "i/o error: Input/output error (os error 5)";
const std::string kRollbackConsumed =
    "transaction outcome is unknown: transaction rollback failed after consuming its recovery "
    "state (";

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(MemoryTransaction, RollbackRestoresRowsAndClockAndCommitKeepsThem) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a, b)");
  must_mutate(db, "INSERT INTO t VALUES (1, 'a text long enough for the blob store')");
  const uint64_t clock = db.clock;

  ASSERT_TRUE(begin_transaction(db));
  EXPECT_TRUE(db.transaction.is_open());
  must_mutate(db, "INSERT INTO t VALUES (2, 'another text long enough for the blob store')");
  must_mutate(db, "UPDATE t SET a = 10 WHERE a = 1");
  must_run(db, "CREATE TABLE u (x)");
  ASSERT_TRUE(rollback_transaction(db));
  EXPECT_FALSE(db.transaction.is_open());
  EXPECT_EQ(db.clock, clock);
  EXPECT_FALSE(db.tables.contains("u"));
  EXPECT_EQ(must_select(db, "SELECT a, b FROM t"),
            (Rows{{I(1), T("a text long enough for the blob store")}}));

  ASSERT_TRUE(begin_transaction(db));
  must_mutate(db, "INSERT INTO t VALUES (2, 'kept')");
  ASSERT_TRUE(commit_transaction(db));
  EXPECT_FALSE(db.transaction.is_open());
  EXPECT_FALSE(db.autopublish);
  EXPECT_EQ(must_select(db, "SELECT a FROM t"), (Rows{{I(1)}, {I(2)}}));
}

TEST(MemoryTransaction, ProtocolMisuseIsRefused) {
  Database db = open_memory();
  EXPECT_EQ(error_text(commit_transaction(db)), kNoTransaction);
  EXPECT_EQ(error_text(rollback_transaction(db)), kNoTransaction);
  ASSERT_TRUE(begin_transaction(db));
  EXPECT_EQ(error_text(begin_transaction(db)),
            "transaction error: a transaction is already active");
  EXPECT_TRUE(db.transaction.is_open());
  ASSERT_TRUE(rollback_transaction(db));
  EXPECT_EQ(error_text(rollback_transaction(db)), kNoTransaction);
}

class ImageTransaction : public testing_platform::ScratchDirTest {};

TEST_F(ImageTransaction, BeginOnAReadOnlyImageIsReadOnly) {
  Database source = open_memory();
  must_run(source, "CREATE TABLE t (a)");
  Result<std::vector<uint8_t>> image = export_image(source);
  ASSERT_TRUE(image);
  ASSERT_TRUE(write_file(at("db.zqdb"), *image));
  Result<Database> db = open_image(at("db.zqdb"));
  ASSERT_TRUE(db) << error_text(db);
  EXPECT_EQ(error_text(begin_transaction(*db)),
            "database is read-only (production mode); mutations are not permitted");
  EXPECT_FALSE(db->transaction.is_open());
}

using WorkspaceTxn = TxnWorkspaceTest;

TEST_P(WorkspaceTxn, CommitIsDurableAndLeavesNoTransactionFiles) {
  ASSERT_TRUE(begin_transaction(*db_));
  EXPECT_FALSE(db_->autopublish);
  if (journal()) {
    // The journal waits in `preparing` until the transaction first changes a live file.
    EXPECT_TRUE(exists(".zq-log/preparing/header"));
    EXPECT_FALSE(exists(".zq-log/active"));
  } else {
    EXPECT_TRUE(exists(".zq_transaction_active"));
    EXPECT_TRUE(exists(".zq_transaction_backup/zq_manifest.json"));
  }
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'a text long enough for the blob store')");
  ASSERT_TRUE(commit_transaction(*db_));
  EXPECT_TRUE(db_->autopublish);
  EXPECT_FALSE(db_->atomic_manifest);
  EXPECT_FALSE(exists(".zq_transaction_active"));
  EXPECT_FALSE(exists(".zq_transaction_backup"));
  EXPECT_FALSE(exists(".zq-log/active"));
  // The fixture's CREATE TABLE and INSERT were commits 1 and 2 of a logged workspace.
  EXPECT_EQ(exists(".zq-log/00000000000000000003"), journal());

  const Rows after = {{I(1), T("one")}, {I(2), T("a text long enough for the blob store")}};
  EXPECT_EQ(rows(), after);
  db_.reset();
  EXPECT_EQ(rows_on_disk(), after);
}

TEST_P(WorkspaceTxn, RollbackReloadsTheStateOfBegin) {
  const std::optional<CommitLogLimits> limits =
      journal() ? std::optional(CommitLogLimits{1 << 20, 1 << 24, 100}) : std::nullopt;
  if (limits) {
    ASSERT_TRUE(enable_commit_log(*db_, *limits));
  }
  const uint64_t clock = db_->clock;
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'a text long enough for the blob store')");
  must_mutate(*db_, "UPDATE t SET a = 10 WHERE a = 1");
  must_run(*db_, "CREATE TABLE u (x)");
  ASSERT_TRUE(rollback_transaction(*db_));

  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_EQ(db_->commit_log, limits);
  EXPECT_TRUE(db_->autopublish);
  EXPECT_FALSE(db_->manifest_durable);
  EXPECT_EQ(db_->clock, clock);
  EXPECT_EQ(db_->workspace, ws());
  EXPECT_FALSE(db_->tables.contains("u"));
  EXPECT_EQ(rows(), kBeginRows);
  for (const char* name : {".zq_transaction_active", ".zq_transaction_backup", ".zq-log/active",
                           ".zq-log/discarded", ".zq-log/00000000000000000003"}) {
    EXPECT_FALSE(exists(name)) << name;
  }
  // The handle works on as before: the next write is published (or committed) at once.
  must_mutate(*db_, "INSERT INTO t VALUES (3, 'three')");
  db_.reset();
  EXPECT_EQ(rows_on_disk(), (Rows{{I(1), T("one")}, {I(3), T("three")}}));
}

TEST_P(WorkspaceTxn, OtherHandlesAndProcessesAreLockedOutUntilTheEnd) {
  std::optional<Database> second = open_db();
  ASSERT_TRUE(second);
  ASSERT_TRUE(begin_transaction(*db_));
  EXPECT_EQ(error_text(begin_transaction(*db_)),
            "transaction error: a transaction is already active");

  EXPECT_TRUE(starts_with(error_text(begin_transaction(*second)), kLockConflict));
  EXPECT_FALSE(second->transaction.is_open());
  EXPECT_TRUE(starts_with(error_text(open_workspace(ws())), kLockConflict));
  const fs::path path = ws();
  EXPECT_EQ(run_in_child([&] {
              Result<Database> other = open_workspace(path);
              return !other && starts_with(format_error(other.error()), kLockConflict) ? 0 : 1;
            }),
            0);

  ASSERT_TRUE(commit_transaction(*db_));
  EXPECT_TRUE(begin_transaction(*second)) << "the lock is free once the transaction ended";
  EXPECT_TRUE(starts_with(error_text(open_workspace(ws())), kLockConflict));
  ASSERT_TRUE(rollback_transaction(*second));
  EXPECT_TRUE(open_workspace(ws()));
  EXPECT_TRUE(exists(".zq_transaction.lock"));
}

// The first flush of COMMIT fails: the chunk files' flush (marker), or the flush that moves the
// journal into place with its first undo image (journal). The transaction stays open, and a
// second COMMIT succeeds.
TEST_P(WorkspaceTxn, FailedCommitPublishKeepsTheTransactionOpen) {
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
  {
    ScopedFaultInjection injection;
    injection.fail_nth(FaultOp::Fsync, 1, EIO);
    EXPECT_EQ(error_text(commit_transaction(*db_)), kEio);
  }
  EXPECT_TRUE(db_->transaction.is_open());
  EXPECT_FALSE(db_->atomic_manifest);
  if (journal()) {
    EXPECT_EQ(error_text(commit_transaction(*db_)), "<ok>");
    EXPECT_EQ(rows_on_disk(), (Rows{{I(1), T("one")}, {I(2), T("two")}}));
    EXPECT_FALSE(exists(".zq-log/active"));
    EXPECT_FALSE(exists(".zq-log/preparing"));
    return;
  }
  EXPECT_EQ(error_text(commit_transaction(*db_)), "<ok>");
  db_.reset();
  EXPECT_EQ(rows_on_disk(), (Rows{{I(1), T("one")}, {I(2), T("two")}}));
}

// A COMMIT whose publish already wrote pages into the chunk files fails; the ROLLBACK that
// follows puts the files back as they were at BEGIN.
TEST_P(WorkspaceTxn, RollbackAfterAFailedCommitUndoesWrittenPages) {
  ASSERT_TRUE(begin_transaction(*db_));
  for (int i = 2; i < 200; ++i) {
    must_mutate(*db_, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row')");
  }
  fs::create_directory(ws() / "zq_manifest.json.tmp");  // the manifest write fails after the pages
  EXPECT_EQ(error_text(commit_transaction(*db_)), "i/o error: Is a directory (os error 21)");
  fs::remove(ws() / "zq_manifest.json.tmp");
  ASSERT_TRUE(db_->transaction.is_open());
  ASSERT_TRUE(rollback_transaction(*db_));
  EXPECT_EQ(rows(), kBeginRows);
  db_.reset();
  EXPECT_EQ(rows_on_disk(), kBeginRows);
}

TEST_P(WorkspaceTxn, FailedRollbackLeavesAnEmptyHandleAndTheNextOpenRecovers) {
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
  ASSERT_TRUE(publish_catalog(*db_));  // the transaction's pages reach the chunk files
  {
    ScopedFaultInjection injection;
    injection.fail_nth(journal() ? FaultOp::Write : FaultOp::Copy, 1, EIO);
    EXPECT_EQ(error_text(rollback_transaction(*db_)), kRollbackConsumed + kEio + ")");
  }
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_FALSE(db_->workspace);
  EXPECT_TRUE(db_->tables.empty());
  EXPECT_EQ(db_->store_kind(), PageStoreKind::Memory);
  // The lock went with the transaction; the next open finishes the restore.
  EXPECT_EQ(rows_on_disk(), kBeginRows);
}

// A handle left unlike its workspace by a failed ROLLBACK must not go on as an empty database:
// its writes would be acknowledged and never reach the workspace. Every later operation is
// refused until the handle is reopened, and the reopened one works.
TEST_P(WorkspaceTxn, HandleLeftByAFailedRollbackRefusesEverythingUntilReopened) {
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
  ASSERT_TRUE(publish_catalog(*db_));
  {
    ScopedFaultInjection injection;
    injection.fail_nth(journal() ? FaultOp::Write : FaultOp::Copy, 1, EIO);
    EXPECT_EQ(error_text(rollback_transaction(*db_)), kRollbackConsumed + kEio + ")");
  }

  const std::string refused =
      "transaction outcome is unknown: reopen the database before further operations";
  const std::vector<Value> row = {Value::integer(3), Value::text("three")};
  const std::vector<std::vector<Value>> batch = {row};
  const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
      {"CREATE TABLE", [&] { return error_text(run_sql(*db_, "CREATE TABLE t (a, b)")); }},
      {"INSERT", [&] { return error_text(run_sql(*db_, "INSERT INTO t VALUES (3, 'x')")); }},
      {"SELECT", [&] { return error_text(run_sql(*db_, "SELECT * FROM t")); }},
      {"BEGIN statement", [&] { return error_text(run_sql(*db_, "BEGIN")); }},
      {"BEGIN", [&] { return error_text(begin_transaction(*db_)); }},
      {"COMMIT", [&] { return error_text(commit_transaction(*db_)); }},
      {"ROLLBACK", [&] { return error_text(rollback_transaction(*db_)); }},
      {"prepared",
       [&] { return error_text(execute_prepared(*db_, "INSERT INTO t VALUES (?, ?)", row)); }},
      {"batch", [&] { return error_text(execute_many(*db_, "INSERT INTO t VALUES (?, ?)", batch)); }},
      {"export", [&] { return error_text(export_image(*db_)); }},
      {"change stream", [&] { return error_text(changes_since(*db_, 0, 10)); }},
      {"enable log", [&] { return error_text(enable_commit_log(*db_, CommitLogLimits{})); }},
      {"dump import",
       [&] {
         const SqlDumpReport report = import_sql_dump(*db_, "CREATE TABLE u (x);");
         return report.errors.size() == 1 && report.executed == 0 ? report.errors.front()
                                                                  : std::string("ran");
       }},
  };
  for (const auto& [name, run] : operations) EXPECT_EQ(run(), refused) << name;

  db_.reset();
  db_ = open_db();
  ASSERT_TRUE(db_);
  EXPECT_EQ(rows(), kBeginRows);
  must_mutate(*db_, "INSERT INTO t VALUES (3, 'three')");
  EXPECT_EQ(rows_on_disk().size(), kBeginRows.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkspaceTxn, ::testing::Values(TxnMode::Marker, TxnMode::Journal),
                         testing::mode_name);

class MarkerTransaction : public TxnWorkspaceTest {};

TEST_P(MarkerTransaction, LostMarkerFailsCommitThenRollback) {
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
  fs::remove(ws() / ".zq_transaction_active");
  EXPECT_EQ(error_text(commit_transaction(*db_)),
            "transaction error: filesystem transaction recovery marker is missing");
  EXPECT_TRUE(db_->transaction.is_open());
  EXPECT_TRUE(db_->atomic_manifest) << "a failed marker step leaves it set until the end";
  EXPECT_EQ(error_text(rollback_transaction(*db_)),
            kRollbackConsumed +
                "transaction error: workspace transaction recovery files are incomplete)");
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_FALSE(db_->workspace);
  EXPECT_FALSE(db_->atomic_manifest);
}

INSTANTIATE_TEST_SUITE_P(Mode, MarkerTransaction, ::testing::Values(TxnMode::Marker),
                         testing::mode_name);

class JournalTransaction : public TxnWorkspaceTest {};

TEST_P(JournalTransaction, RollbackWithoutItsJournalIsOutcomeUnknown) {
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "UPDATE t SET b = 'uno' WHERE a = 1");
  ASSERT_TRUE(publish_catalog(*db_));  // the overwritten page moves the journal into place
  fs::remove(ws() / ".zq-log/active/header");
  EXPECT_EQ(error_text(rollback_transaction(*db_)),
            "transaction outcome is unknown: active page journal is missing");
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_FALSE(db_->workspace);
  EXPECT_FALSE(open_workspace(ws())) << "a journal without its header cannot be recovered";
}

// The record of a commit must fit what is left of the transaction budget after the pages were
// charged: when it does not, COMMIT fails, the transaction stays open and ROLLBACK restores.
TEST_P(JournalTransaction, CommitRecordOverTheBudgetKeepsTheTransactionOpen) {
  Result<std::vector<uint8_t>> manifest = read_file(ws() / "zq_manifest.json");
  ASSERT_TRUE(manifest);
  const uint64_t limit = manifest->size() + 1024 + 4128 + 500;  // BEGIN and one page, no record
  const CommitLogLimits limits{limit, uint64_t{1} << 30, 100};
  ASSERT_TRUE(enable_commit_log(*db_, limits));
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
  EXPECT_EQ(error_text(commit_transaction(*db_)),
            "query resource limit exceeded: change payload byte limit");
  EXPECT_TRUE(db_->transaction.is_open());
  ASSERT_TRUE(rollback_transaction(*db_));
  EXPECT_EQ(rows(), kBeginRows);
  EXPECT_EQ(db_->commit_log, limits);
}

// The rename of the journal is the commit point. When the flush of the log directory after it
// fails, the commit is in place but not known to be durable: COMMIT ends the transaction with
// an unknown outcome instead of leaving it open for a ROLLBACK that could no longer undo it.
TEST_P(JournalTransaction, FailedFlushAfterTheCommitPointIsOutcomeUnknown) {
  uint64_t commit_fsyncs = 0;
  {
    ASSERT_TRUE(begin_transaction(*db_));
    must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
    ScopedFaultInjection counting;
    ASSERT_EQ(error_text(commit_transaction(*db_)), "<ok>");
    commit_fsyncs = counting.count(FaultOp::Fsync);
  }
  ASSERT_GT(commit_fsyncs, 0u);
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (3, 'three')");
  {
    ScopedFaultInjection injection;
    injection.fail_nth(FaultOp::Fsync, commit_fsyncs, EIO);  // the last flush of COMMIT
    EXPECT_EQ(error_text(commit_transaction(*db_)),
              "transaction outcome is unknown: commit record was moved into place but its "
              "directory flush failed (i/o error: Input/output error (os error 5))");
  }
  EXPECT_FALSE(db_->transaction.is_open());
  db_.reset();
  // The commit is there: a reopen sees it and no journal is left to recover.
  EXPECT_EQ(rows_on_disk(), (Rows{{I(1), T("one")}, {I(2), T("two")}, {I(3), T("three")}}));
  EXPECT_FALSE(fs::exists(ws() / ".zq-log/active"));
}

INSTANTIATE_TEST_SUITE_P(Mode, JournalTransaction, ::testing::Values(TxnMode::Journal),
                         testing::mode_name);

}  // namespace
}  // namespace zq
