// Crash safety of whole transactions on a database handle: a child process runs BEGIN, writes
// (a blob among them), and COMMIT or ROLLBACK, and is stopped at every instrumented file
// operation in turn, before or after it ran. The next open of the workspace must show exactly
// the state before BEGIN or, for a COMMIT, the committed one, leave no transaction files behind,
// and on a logged workspace serve a change stream that agrees with what it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/publish/publish.h"
#include "db/txn/transaction.h"
#include "platform/fault_injection.h"
#include "platform/file_ops.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "txn_workspace.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::kBeginRows;
using testing::must_mutate;
using testing::must_select;
using testing::Rows;
using testing::T;
using testing::TxnMode;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

constexpr auto& kOps = testing_platform::kEveryFaultOp;
const std::string kLong = "a text long enough to live in the blob store";
const Rows kCommittedRows = {{I(2), T(kLong)}, {I(10), T("one")}};

// The transaction every child runs; `commit` picks its end. Injection is already armed.
Status run_transaction(Database& db, bool commit) {
  ZQ_TRY(begin_transaction(db));
  ZQ_TRY(testing::run_sql(db, "INSERT INTO t VALUES (2, '" + kLong + "')"));
  ZQ_TRY(testing::run_sql(db, "UPDATE t SET a = 10 WHERE a = 1"));
  if (commit) return commit_transaction(db);
  ZQ_TRY(publish_catalog(db));  // the transaction's pages reach the chunk files first
  return rollback_transaction(db);
}

class TransactionCrash : public testing::TxnWorkspaceTest {
 protected:
  void SetUp() override {
    TxnWorkspaceTest::SetUp();
    keep_base();
  }

  // Every crash point of the transaction, counted on a fresh copy.
  std::vector<CrashPoint> count_points(bool commit) {
    reset_workspace();
    std::optional<Database> db = open_db();
    if (!db) return {};
    ScopedFaultInjection injection;
    Status ran = run_transaction(*db, commit);
    EXPECT_TRUE(ran) << error_text(ran);
    return crash_points(kOps, injection);
  }

  // The workspace as the next open finds it: the rows, and whether the commit is there.
  // Returns whether it holds the committed state.
  bool check_recovered(bool commit, const std::string& where) {
    std::optional<Database> db = open_db();
    if (!db) return false;
    const Rows rows = must_select(*db, "SELECT * FROM t");
    const bool committed = rows == kCommittedRows;
    EXPECT_TRUE(rows == kBeginRows || (commit && committed)) << where;
    for (const char* name :
         {".zq_transaction_active", ".zq_transaction_active.tmp", ".zq_transaction_backup",
          ".zq-log/active", ".zq-log/preparing", ".zq-log/discarded"}) {
      EXPECT_FALSE(exists(name)) << where << ": " << name;
    }
    if (!journal()) return committed;
    // The fixture's two statements were commits 1 and 2.
    Result<std::vector<ChangeCommit>> changes = changes_since(*db, 2, 10);
    EXPECT_TRUE(changes) << where << ": " << error_text(changes);
    if (!changes) return committed;
    EXPECT_EQ(changes->size(), committed ? 1u : 0u) << where;
    if (committed && changes->size() == 1) {
      EXPECT_EQ(changes->front().sequence, 3u) << where;
      EXPECT_EQ(changes->front().after_tx, db->clock) << where;
      EXPECT_EQ(changes->front().manifest, read_file(ws() / "zq_manifest.json").value()) << where;
      EXPECT_EQ(changes->front().blobs.size(), 1u) << where;
    }
    return committed;
  }

  void crash_everywhere(bool commit) {
    const std::vector<CrashPoint> points = count_points(commit);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(check_recovered(commit, "no crash"), commit);
    uint64_t outcomes[2] = {0, 0};  // begin state, committed state
    for (const CrashPoint& point : points) {
      const std::string where = point.text();
      reset_workspace();
      const int status = run_in_child([&] {
        std::optional<Database> db = open_db();
        if (!db) return 1;
        ScopedFaultInjection injection;
        point.arm(injection);
        (void)run_transaction(*db, commit);
        return 0;
      });
      ASSERT_EQ(status, kCrashExitCode) << where;
      ++outcomes[check_recovered(commit, where) ? 1 : 0];
      if (HasFailure()) return;
    }
    EXPECT_GT(outcomes[0], 0u);
    EXPECT_EQ(outcomes[1] > 0, commit) << "a crash late in COMMIT keeps the commit";
  }
};

TEST_P(TransactionCrash, CrashAnywhereInACommitRecoversBeginOrCommittedState) {
  crash_everywhere(true);
}

TEST_P(TransactionCrash, CrashAnywhereInARollbackRecoversTheBeginState) {
  crash_everywhere(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, TransactionCrash,
                         ::testing::Values(TxnMode::Marker, TxnMode::Journal), testing::mode_name);

}  // namespace
}  // namespace zq
