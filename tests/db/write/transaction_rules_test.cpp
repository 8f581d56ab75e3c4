// How a failed row write treats an explicit transaction: a constraint failure (found before the
// first write) leaves the transaction open with its earlier work; a failure while writing rolls
// the whole transaction back when the statement writes several rows or is an UPDATE, and leaves
// it open for a single-row write. Write failures are real: the blob file of a long text fails to
// be written through the platform's fault injection.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "db/open/open.h"
#include "platform/fault_injection.h"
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
using testing_platform::ScratchDirTest;

constexpr char kNoSpace[] = "i/o error: No space left on device (os error 28)";
const std::string kLong(40, 'L');  // stored in the blob store, so written as a blob file

TEST(TransactionRules, ConstraintFailureLeavesTheTransactionOpenWithItsWork) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a NOT NULL, b UNIQUE)");
  must_run(db, "BEGIN");
  must_mutate(db, "INSERT INTO t VALUES (1, 1)");
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (2, 2), (NULL, 3)")),
            "schema error: column `a` may not be NULL");
  EXPECT_EQ(error_text(run_sql(db, "UPDATE t SET b = 1 WHERE a = 1 OR a = 2")), "<ok>");
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (3, 1), (4, 4)")),
            "schema error: duplicate value for unique column `b`");
  EXPECT_TRUE(db.transaction.is_open());
  must_run(db, "COMMIT");
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1), I(1)}}));
}

class WriteFailure : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    auto db = open_workspace(at("ws"));
    ASSERT_TRUE(db) << error_text(db);
    db_.emplace(std::move(*db));
    must_run(*db_, "CREATE TABLE t (a, b)");
    must_mutate(*db_, "INSERT INTO t VALUES (1, 'short')");
  }

  // Runs `sql` with the first file write after this point failing.
  Result<QueryResult> with_failing_write(const std::string& sql) {
    ScopedFaultInjection injection;
    injection.fail_nth(FaultOp::Write, 1, ENOSPC);
    return run_sql(*db_, sql);
  }

  Rows all() { return must_select(*db_, "SELECT * FROM t"); }

  std::optional<Database> db_;
};

TEST_F(WriteFailure, MultiRowInsertRollsTheTransactionBack) {
  must_run(*db_, "BEGIN");
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'in the transaction')");
  EXPECT_EQ(error_text(with_failing_write("INSERT INTO t VALUES (3, 'x'), (4, '" + kLong + "')")),
            kNoSpace);
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_EQ(all(), (Rows{{I(1), T("short")}}));
  EXPECT_EQ(error_text(run_sql(*db_, "COMMIT")), "transaction error: no transaction is active");
}

TEST_F(WriteFailure, UpdateRollsTheTransactionBack) {
  must_run(*db_, "BEGIN");
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'in the transaction')");
  EXPECT_EQ(error_text(with_failing_write("UPDATE t SET b = '" + kLong + "' WHERE a = 1")),
            kNoSpace);
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_EQ(all(), (Rows{{I(1), T("short")}}));
}

TEST_F(WriteFailure, SingleRowInsertLeavesTheTransactionOpen) {
  must_run(*db_, "BEGIN");
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'kept')");
  EXPECT_EQ(error_text(with_failing_write("INSERT INTO t VALUES (3, '" + kLong + "')")), kNoSpace);
  EXPECT_TRUE(db_->transaction.is_open());
  must_run(*db_, "COMMIT");
  EXPECT_EQ(all(), (Rows{{I(1), T("short")}, {I(2), T("kept")}}));
}

TEST_F(WriteFailure, MultiRowInsertWithoutATransactionLeavesNoRow) {
  EXPECT_EQ(error_text(with_failing_write("INSERT INTO t VALUES (3, 'x'), (4, '" + kLong + "')")),
            kNoSpace);
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_EQ(all(), (Rows{{I(1), T("short")}}));
}

// The automatic transaction of a logged workspace: a statement that fails while writing leaves
// no trace, and one that succeeds is committed on its own.
TEST_F(WriteFailure, AutomaticTransactionUndoesAFailedStatement) {
  db_.reset();
  fs::create_directories(at("ws") / ".zq-log");
  auto db = open_workspace(at("ws"));
  ASSERT_TRUE(db) << error_text(db);
  db_.emplace(std::move(*db));
  ASSERT_TRUE(db_->commit_log);
  EXPECT_EQ(error_text(with_failing_write("INSERT INTO t VALUES (3, '" + kLong + "')")), kNoSpace);
  EXPECT_FALSE(db_->transaction.is_open());
  EXPECT_EQ(must_mutate(*db_, "INSERT INTO t VALUES (2, 'two')"), 1u);
  EXPECT_FALSE(db_->transaction.is_open());
  must_run(*db_, "CREATE INDEX ON t (a)");
  db_.reset();
  auto reopened = open_workspace(at("ws"));
  ASSERT_TRUE(reopened) << error_text(reopened);
  EXPECT_EQ(must_select(*reopened, "SELECT * FROM t"),
            (Rows{{I(1), T("short")}, {I(2), T("two")}}));
}

}  // namespace
}  // namespace zq
