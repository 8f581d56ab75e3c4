// The run-in-transaction wrappers: a body in a transaction of its own or joined to the caller's,
// committed on success, rolled back on failure, and the two-failure texts when the rollback (or
// the commit and its rollback) fails too. Rollbacks are made to fail for real: the body removes
// the recovery marker of a workspace transaction, so the restore finds its files incomplete.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "db/access/table_scans.h"
#include "db/ddl/drop_table.h"
#include "db/txn/transaction.h"
#include "db/write/row_writes.h"
#include "db/write/write_bodies.h"
#include "db/write/write_transactions.h"
#include "platform/fault_injection.h"
#include "support/database_fixture.h"
#include "support/sql_session.h"
#include "txn_workspace.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::kBeginRows;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::Rows;
using testing::T;
using testing::TxnMode;

constexpr char kBodyError[] = "schema error: body failed";
const std::string kRestoreFailed =
    "transaction outcome is unknown: transaction rollback failed after consuming its recovery "
    "state (transaction error: workspace transaction recovery files are incomplete)";

Status insert(Database& db, int64_t a) {
  return append_row(db, "t", {I(a), T("row")});
}

MatchList match_rows(Database& db, const std::string& where) {
  Result<MatchList> rows =
      collect_matching_row_addresses(db, "t", testing::where(where), db.clock, nullptr);
  EXPECT_TRUE(rows) << error_text(rows);
  return rows ? std::move(*rows) : MatchList{};
}

class MemoryWrapper : public ::testing::Test {
 protected:
  void SetUp() override { must_run(db_, "CREATE TABLE t (a, b)"); }
  Rows rows() { return must_select(db_, "SELECT a FROM t"); }

  Database db_ = open_memory();
};

TEST_F(MemoryWrapper, OwnTransactionCommitsOrRollsBack) {
  EXPECT_TRUE(run_in_transaction(db_, [&] { return insert(db_, 1); }));
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_EQ(error_text(run_in_transaction(db_,
                                          [&]() -> Status {
                                            ZQ_TRY(insert(db_, 2));
                                            return fail(DbError::schema("body failed"));
                                          })),
            kBodyError);
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_EQ(rows(), (Rows{{I(1)}}));
}

TEST_F(MemoryWrapper, OwnTransactionRefusesAnOpenOneAndABodyThatEndsIt) {
  ASSERT_TRUE(begin_transaction(db_));
  bool ran = false;
  EXPECT_EQ(error_text(run_in_transaction(db_,
                                          [&] {
                                            ran = true;
                                            return ok();
                                          })),
            "transaction error: a transaction is already active");
  EXPECT_FALSE(ran);
  ASSERT_TRUE(rollback_transaction(db_));

  EXPECT_EQ(error_text(run_in_transaction(db_,
                                          [&]() -> Status {
                                            ZQ_TRY(insert(db_, 1));
                                            return rollback_transaction(db_);
                                          })),
            "transaction error: transaction callback changed the transaction state");
  EXPECT_EQ(error_text(run_in_transaction(db_,
                                          [&]() -> Status {
                                            ZQ_TRY(commit_transaction(db_));
                                            return fail(DbError::schema("body failed"));
                                          })),
            kBodyError);
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_TRUE(rows().empty());
}

TEST_F(MemoryWrapper, JoinedTransactionStaysOpenOrIsRolledBackWhole) {
  ASSERT_TRUE(begin_transaction(db_));
  ASSERT_TRUE(insert(db_, 1));
  EXPECT_TRUE(run_statement_in_transaction(db_, [&] { return insert(db_, 2); }));
  EXPECT_TRUE(db_.transaction.is_open());
  EXPECT_EQ(rows(), (Rows{{I(1)}, {I(2)}}));
  EXPECT_EQ(error_text(run_statement_in_transaction(
                db_, [&] { return fail(DbError::schema("body failed")); })),
            kBodyError);
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_TRUE(rows().empty());
}

TEST_F(MemoryWrapper, MembersRunTheirBodiesAndReturnTheirCounts) {
  ASSERT_TRUE(
      run_insert_in_transaction(db_, "t", {{I(1), T("a")}, {I(2), T("b")}, {I(3), T("c")}}));
  UpdateWork work;
  work.table = "t";
  work.column = 1;
  work.value = T("z");
  MatchList matched = match_rows(db_, "a >= 2");
  for (const MatchedRow& row : matched) {
    std::vector<Value> image = row.values;
    image[1] = T("z");
    work.new_images.push_back(std::move(image));
  }
  work.matched = std::move(matched);
  Result<uint64_t> updated = run_update_in_transaction(db_, work);
  ASSERT_TRUE(updated) << error_text(updated);
  EXPECT_EQ(*updated, 2u);
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_EQ(must_select(db_, "SELECT a, b FROM t"),
            (Rows{{I(1), T("a")}, {I(2), T("z")}, {I(3), T("z")}}));
}

// Without a persistent retrieval index on the table, the `_maintaining_retrieval` members run
// the plain operation: no transaction is opened, and a failure leaves the caller's open.
TEST_F(MemoryWrapper, PlainMembersTouchNoTransaction) {
  ASSERT_TRUE(append_row_maintaining_retrieval(db_, "t", {I(1), T("a")}));
  Result<uint64_t> ended =
      end_row_versions_maintaining_retrieval(db_, "t", match_rows(db_, "a = 1"));
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 1u);
  EXPECT_FALSE(db_.transaction.is_open());
  ASSERT_TRUE(begin_transaction(db_));
  EXPECT_EQ(error_text(drop_table_maintaining_retrieval(db_, "absent")), "table not found: absent");
  EXPECT_TRUE(db_.transaction.is_open());
}

// With a persistent retrieval index naming the table, the same failure runs as a statement in
// the caller's transaction and rolls it back; a built index joins the transaction and goes
// with its rollback.
TEST_F(MemoryWrapper, RetrievalBearingMembersJoinTheTransaction) {
  ASSERT_TRUE(begin_transaction(db_));
  PersistentRetrievalIndex index;
  index.definition.name = "search";
  index.definition.table = "absent";
  ASSERT_TRUE(run_index_build_in_transaction(db_, index));
  EXPECT_TRUE(db_.retrieval_indexes.contains("search"));
  EXPECT_FALSE(db_.manifest_durable);
  EXPECT_TRUE(db_.transaction.is_open());
  EXPECT_EQ(error_text(drop_table_maintaining_retrieval(db_, "absent")), "table not found: absent");
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_TRUE(db_.retrieval_indexes.empty());
}

// The two-failure texts, with a rollback that really fails.
class WrapperRollbackFailure : public testing::TxnWorkspaceTest {
 protected:
  // A body step that makes the coming rollback fail.
  Status lose_marker() {
    fs::remove(ws() / ".zq_transaction_active");
    return ok();
  }
};

TEST_P(WrapperRollbackFailure, BodyAndRollbackFail) {
  EXPECT_EQ(error_text(run_in_transaction(*db_,
                                          [&]() -> Status {
                                            ZQ_TRY(lose_marker());
                                            return fail(DbError::schema("body failed"));
                                          })),
            "transaction outcome is unknown: operation failed (" + std::string(kBodyError) +
                "); rollback also failed (" + kRestoreFailed + ")");
  EXPECT_FALSE(db_->transaction.is_open());
}

TEST_P(WrapperRollbackFailure, JoinedBodyAndRollbackFail) {
  ASSERT_TRUE(begin_transaction(*db_));
  EXPECT_EQ(error_text(run_statement_in_transaction(*db_,
                                                    [&]() -> Status {
                                                      ZQ_TRY(lose_marker());
                                                      return fail(DbError::schema("body failed"));
                                                    })),
            "transaction outcome is unknown: statement failed (" + std::string(kBodyError) +
                "); transaction rollback also failed (" + kRestoreFailed + ")");
  EXPECT_FALSE(db_->transaction.is_open());
}

TEST_P(WrapperRollbackFailure, CommitAndRollbackFail) {
  EXPECT_EQ(error_text(run_in_transaction(*db_, [&] { return lose_marker(); })),
            "transaction outcome is unknown: commit failed (transaction error: filesystem "
            "transaction recovery marker is missing); rollback also failed (" +
                kRestoreFailed + ")");
  EXPECT_FALSE(db_->transaction.is_open());
  // Either way the next open finds the workspace as it was before.
  db_.reset();
  EXPECT_EQ(rows_on_disk(), kBeginRows);
}

TEST_P(WrapperRollbackFailure, FailedCommitIsRolledBack) {
  EXPECT_EQ(error_text(run_in_transaction(*db_,
                                          [&]() -> Status {
                                            must_mutate(*db_, "INSERT INTO t VALUES (2, 'x')");
                                            fs::create_directory(ws() / "zq_manifest.json.tmp");
                                            return ok();
                                          })),
            "i/o error: Is a directory (os error 21)");
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_EQ(rows(), kBeginRows);
}

INSTANTIATE_TEST_SUITE_P(Mode, WrapperRollbackFailure, ::testing::Values(TxnMode::Marker),
                         testing::mode_name);

// A writing statement on a logged workspace runs through the same wrapper, in a transaction of its
// own: a commit whose outcome is unknown comes back as it is, not wrapped in a two-failure text.
class AutomaticTransaction : public testing::TxnWorkspaceTest {};

TEST_P(AutomaticTransaction, UnknownCommitOutcomePassesThroughUnchanged) {
  uint64_t flushes = 0;
  {
    ScopedFaultInjection counting;
    must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')");
    flushes = counting.count(FaultOp::Fsync);
  }
  ScopedFaultInjection injection;
  // The last flush of the commit: the log directory's, after the commit record was renamed.
  injection.fail_nth(FaultOp::Fsync, flushes, EIO);
  EXPECT_EQ(error_text(testing::run_sql(*db_, "INSERT INTO t VALUES (3, 'three')")),
            "transaction outcome is unknown: commit record was moved into place but its "
            "directory flush failed (i/o error: Input/output error (os error 5))");
  EXPECT_FALSE(db_->transaction.is_open());
}

INSTANTIATE_TEST_SUITE_P(Mode, AutomaticTransaction, ::testing::Values(TxnMode::Journal),
                         testing::mode_name);

}  // namespace
}  // namespace zq
