// Flushes issued together may complete in any order. The power-loss matrices cut between them in
// the order they were added; these cut between them the other way round, on a logged workspace
// (whose commits batch their flushes): every variant of every cut must open and hold the state
// before the work or after it (after it once the work had returned), with a change stream that
// agrees and no journal left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "db/txn/transaction.h"
#include "platform/file_ops.h"
#include "platform/flush_batch.h"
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

const std::string kLong = "a text long enough to live in the blob store";

class ReversedFlushOrderPowerLoss : public testing::TxnPowerCutTest {
 protected:
  void SetUp() override {
    TxnPowerCutTest::SetUp();
    db_.reset();
    set_flush_batch_order(FlushBatchOrder::Reversed);
  }
  void TearDown() override { set_flush_batch_order(FlushBatchOrder::AsAdded); }

  void check_state(const fs::path& tree, const Rows& after, bool finished,
                   const std::string& where) const {
    std::optional<Database> db = open_tree(tree, where);
    if (!db) return;
    const Rows rows = must_select(*db, "SELECT * FROM t");
    if (finished) {
      EXPECT_TRUE(rows == after) << where << ": the finished work is lost";
    } else {
      EXPECT_TRUE(rows == kBeginRows || rows == after) << where;
    }
    for (const char* name : {".zq-log/active", ".zq-log/preparing", ".zq-log/discarded"}) {
      EXPECT_FALSE(fs::exists(tree / name)) << where << ": " << name;
    }
    // The fixture's two statements were commits 1 and 2.
    Result<std::vector<ChangeCommit>> changes = changes_since(*db, 2, 10);
    ASSERT_TRUE(changes) << where << ": " << error_text(changes);
    const bool has_commit = rows != kBeginRows;
    ASSERT_EQ(changes->size(), has_commit ? 1u : 0u) << where;
    if (has_commit) {
      EXPECT_EQ(changes->front().after_tx, db->clock) << where;
      EXPECT_EQ(changes->front().manifest, read_file(tree / "zq_manifest.json").value()) << where;
    }
  }

  void cut_everywhere(const std::function<void(Database&)>& work, const Rows& after) {
    run_cut_matrix(5, work, [&](const fs::path& tree, bool finished, const std::string& where) {
      check_state(tree, after, finished, where);
    });
  }
};

TEST_P(ReversedFlushOrderPowerLoss, AutocommittedInsertIntoAWrittenPage) {
  cut_everywhere(
      [](Database& db) { (void)testing::run_sql(db, "INSERT INTO t VALUES (2, '" + kLong + "')"); },
      {{I(1), T("one")}, {I(2), T(kLong)}});
}

TEST_P(ReversedFlushOrderPowerLoss, TransactionThatWritesAndUpdates) {
  cut_everywhere(
      [](Database& db) {
        if (!begin_transaction(db)) return;
        if (!testing::run_sql(db, "INSERT INTO t VALUES (2, 'two')")) return;
        if (!testing::run_sql(db, "UPDATE t SET a = 10 WHERE a = 1")) return;
        (void)commit_transaction(db);
      },
      {{I(2), T("two")}, {I(10), T("one")}});
}

INSTANTIATE_TEST_SUITE_P(Modes, ReversedFlushOrderPowerLoss, ::testing::Values(TxnMode::Journal),
                         testing::mode_name);

}  // namespace
}  // namespace zq
