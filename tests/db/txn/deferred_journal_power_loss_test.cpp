// A logged transaction's journal waits in `.zq-log/preparing` until the transaction first changes
// a live file. These matrices cut power everywhere in the transactions whose journal moves into
// place late or never: one that only appends pages (its journal moves at the manifest's
// replacement, with an empty `undo`), and transactions that roll back before or after touching
// anything. Every variant of every cut must open holding the state before the work or after it
// (after it once the work had returned), with a change stream that agrees and no journal left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "db/publish/publish.h"
#include "db/txn/transaction.h"
#include "platform/file_ops.h"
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

const Rows kNoRows = {};
const Rows kOneRowInU = {{I(7), T("seven")}};

class DeferredJournalPowerLoss : public testing::TxnPowerCutTest {
 protected:
  void SetUp() override {
    TxnPowerCutTest::SetUp();
    testing::must_run(*db_, "CREATE TABLE u (x, y)");
    db_.reset();
  }

  // Sequence of the newest commit before the work.
  uint64_t head_before() const {
    std::optional<Database> db = open_tree(ws(), "head");
    if (!db) return 0;
    Result<CommitLogStatus> status = get_commit_log_status(*db);
    return status ? status->head_sequence : 0;
  }

  void check_state(const fs::path& tree, uint64_t head, const Rows& after, bool finished,
                   const std::string& where) const {
    std::optional<Database> db = open_tree(tree, where);
    if (!db) return;
    EXPECT_EQ(must_select(*db, "SELECT * FROM t"), kBeginRows) << where;
    const Rows rows = must_select(*db, "SELECT * FROM u");
    if (finished) {
      EXPECT_EQ(rows, after) << where << ": the finished work is lost";
    } else {
      EXPECT_TRUE(rows == kNoRows || rows == after) << where;
    }
    for (const char* name : {".zq-log/active", ".zq-log/preparing", ".zq-log/discarded"}) {
      EXPECT_FALSE(fs::exists(tree / name)) << where << ": " << name;
    }
    Result<std::vector<ChangeCommit>> changes = changes_since(*db, head, 10);
    ASSERT_TRUE(changes) << where << ": " << error_text(changes);
    const bool has_commit = rows != kNoRows;
    ASSERT_EQ(changes->size(), has_commit ? 1u : 0u) << where;
    if (has_commit) {
      EXPECT_EQ(changes->front().after_tx, db->clock) << where;
      EXPECT_EQ(changes->front().manifest, read_file(tree / "zq_manifest.json").value()) << where;
    }
  }

  void cut_everywhere(const std::function<void(Database&)>& work, const Rows& after) {
    const uint64_t head = head_before();
    run_cut_matrix(17, work, [&](const fs::path& tree, bool finished, const std::string& where) {
      check_state(tree, head, after, finished, where);
    });
  }
};

TEST_P(DeferredJournalPowerLoss, AnAutocommitThatOnlyAppendsPages) {
  cut_everywhere(
      [](Database& db) { (void)testing::run_sql(db, "INSERT INTO u VALUES (7, 'seven')"); },
      kOneRowInU);
  // The commit saved no page image: its journal moved into place at the manifest's replacement.
  std::optional<Database> db = open_tree(ws(), "after");
  ASSERT_TRUE(db);
  Result<CommitLogStatus> status = get_commit_log_status(*db);
  ASSERT_TRUE(status) << error_text(status);
  char name[21];
  std::snprintf(name, sizeof name, "%020llu",
                static_cast<unsigned long long>(status->head_sequence));
  EXPECT_TRUE(fs::is_empty(ws() / ".zq-log" / name / "undo"));
}

TEST_P(DeferredJournalPowerLoss, ARollbackBeforeAnyWrite) {
  cut_everywhere(
      [](Database& db) {
        if (!begin_transaction(db)) return;
        (void)must_select(db, "SELECT * FROM t");
        (void)rollback_transaction(db);
      },
      kNoRows);
}

TEST_P(DeferredJournalPowerLoss, ARollbackAfterAppendsAndAnOverwrite) {
  cut_everywhere(
      [](Database& db) {
        if (!begin_transaction(db)) return;
        if (!testing::run_sql(db, "INSERT INTO u VALUES (7, 'seven')")) return;
        if (!testing::run_sql(db, "UPDATE t SET b = 'uno' WHERE a = 1")) return;
        if (!publish_catalog(db)) return;  // the transaction's pages reach the chunk files
        (void)rollback_transaction(db);
      },
      kNoRows);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeferredJournalPowerLoss, ::testing::Values(TxnMode::Journal),
                         testing::mode_name);

}  // namespace
}  // namespace zq
