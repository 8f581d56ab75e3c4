// Several handles on one workspace, in one process and across processes: a handle never
// publishes a catalog older than the one on disk, never acknowledges a write that another handle
// can erase, and reads what the others committed. Each case starts from the fixture's table t
// with the row (1, 'one') and a second handle opened before the first one writes.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "txn_workspace.h"

namespace zq {
namespace {

using testing::error_text;
using testing::I;
using testing::kLockConflict;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::Rows;
using testing::run_sql;
using testing::T;
using testing::TxnMode;

const Rows kWithRowFromA = {{I(1), T("one")}, {I(2), T("from A")}};

class SeveralHandles : public testing::TxnWorkspaceTest {
 protected:
  void commit_row_from_a() {
    must_run(*db_, "BEGIN");
    must_mutate(*db_, "INSERT INTO t VALUES (2, 'from A')");
    must_run(*db_, "COMMIT");
  }
};

TEST_P(SeveralHandles, StaleHandlesBeginAndRollbackKeepsAnotherHandlesCommit) {
  std::optional<Database> b = open_db();
  ASSERT_TRUE(b);
  commit_row_from_a();
  must_run(*b, "BEGIN");
  must_run(*b, "ROLLBACK");
  EXPECT_EQ(rows_on_disk(), kWithRowFromA);
}

TEST_P(SeveralHandles, StaleHandleWritesOnTopOfAnotherHandlesCommit) {
  std::optional<Database> b = open_db();
  ASSERT_TRUE(b);
  commit_row_from_a();
  // Outside a transaction as well as inside one, B starts from the catalog A published.
  must_mutate(*b, "INSERT INTO t VALUES (3, 'from B')");
  must_run(*b, "BEGIN");
  must_mutate(*b, "INSERT INTO t VALUES (4, 'from B')");
  must_run(*b, "COMMIT");
  EXPECT_EQ(
      rows_on_disk(),
      (Rows{{I(1), T("one")}, {I(2), T("from A")}, {I(3), T("from B")}, {I(4), T("from B")}}));
}

TEST_P(SeveralHandles, UniqueCheckSeesAnotherHandlesCommit) {
  must_run(*db_, "CREATE UNIQUE INDEX ON t (a)");
  std::optional<Database> b = open_db();
  ASSERT_TRUE(b);
  commit_row_from_a();
  EXPECT_EQ(error_text(run_sql(*b, "INSERT INTO t VALUES (2, 'from B')")),
            error_text(run_sql(*db_, "INSERT INTO t VALUES (2, 'again')")));
  EXPECT_EQ(rows_on_disk(), kWithRowFromA);
}

TEST_P(SeveralHandles, WriteWhileAnotherHandleHoldsATransactionIsRefusedAndChangesNothing) {
  std::optional<Database> b = open_db();
  ASSERT_TRUE(b);
  must_run(*db_, "BEGIN");
  must_mutate(*db_, "INSERT INTO t VALUES (2, 'from A')");
  EXPECT_TRUE(error_text(run_sql(*b, "INSERT INTO t VALUES (3, 'b3')")).starts_with(kLockConflict));
  must_run(*db_, "COMMIT");
  EXPECT_EQ(rows_on_disk(), kWithRowFromA);
  // Once the lock is free, B's write lands on top of A's commit.
  must_mutate(*b, "INSERT INTO t VALUES (3, 'b3')");
  EXPECT_EQ(rows_on_disk(), (Rows{{I(1), T("one")}, {I(2), T("from A")}, {I(3), T("b3")}}));
}

TEST_P(SeveralHandles, ReadsSeeAnotherHandlesCommit) {
  std::optional<Database> b = open_db();
  ASSERT_TRUE(b);
  EXPECT_EQ(must_select(*b, "SELECT * FROM t"), testing::kBeginRows);
  commit_row_from_a();
  EXPECT_EQ(must_select(*b, "SELECT * FROM t"), kWithRowFromA);
  must_mutate(*db_, "INSERT INTO t VALUES (3, 'three')");
  EXPECT_EQ(must_select(*b, "SELECT a FROM t WHERE a = 3"), (Rows{{I(3)}}));
}

TEST_P(SeveralHandles, AnotherProcessesCommitSurvivesAStaleHandle) {
  std::optional<Database> b = open_db();
  ASSERT_TRUE(b);
  db_.reset();
  const int status = testing_platform::run_in_child([&] {
    std::optional<Database> a = open_db();
    if (!a || !run_sql(*a, "BEGIN") || !run_sql(*a, "INSERT INTO t VALUES (2, 'from A')") ||
        !run_sql(*a, "COMMIT")) {
      return 1;
    }
    return 0;
  });
  ASSERT_EQ(status, 0);
  must_run(*b, "BEGIN");
  must_run(*b, "ROLLBACK");
  must_mutate(*b, "INSERT INTO t VALUES (3, 'from B')");
  EXPECT_EQ(rows_on_disk(), (Rows{{I(1), T("one")}, {I(2), T("from A")}, {I(3), T("from B")}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, SeveralHandles,
                         ::testing::Values(TxnMode::Marker, TxnMode::Journal), testing::mode_name);

}  // namespace
}  // namespace zq
