// Test fixture for transactions on a workspace: a fresh workspace directory holding table
// t (a, b) with one row (1, 'one'), in one of the two durable modes: the backup marker (commit
// log off) or the page journal (commit log on, so every writing statement outside an explicit
// transaction is a commit of its own).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq::testing {

enum class TxnMode { Marker, Journal };

inline std::string mode_name(const ::testing::TestParamInfo<TxnMode>& info) {
  return info.param == TxnMode::Marker ? "Marker" : "Journal";
}

// The state the fixture starts from, and the name of the workspace's lock-conflict message.
inline const Rows kBeginRows = {{I(1), T("one")}};
inline constexpr char kLockConflict[] =
    "transaction error: workspace transaction is active in another handle or process: ";

class TxnWorkspaceTest : public testing_platform::ScratchDirTest,
                         public ::testing::WithParamInterface<TxnMode> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    db_ = open_db();
    ASSERT_TRUE(db_);
    must_run(*db_, "CREATE TABLE t (a, b)");
    must_mutate(*db_, "INSERT INTO t VALUES (1, 'one')");
  }

  bool journal() const { return GetParam() == TxnMode::Journal; }
  std::filesystem::path ws() const { return dir_ / "ws"; }

  // A handle on the workspace in the test's mode; empty (and a test failure) when it fails.
  std::optional<Database> open_db(CommitLogLimits limits = {}) const {
    Result<Database> db = open_workspace(ws());
    EXPECT_TRUE(db) << error_text(db);
    if (!db) return std::nullopt;
    if (journal()) {
      Status enabled = enable_commit_log(*db, limits);
      EXPECT_TRUE(enabled) << error_text(enabled);
    }
    return std::move(*db);
  }

  // The rows of t as a fresh handle on the workspace reads them.
  Rows rows_on_disk() const {
    std::optional<Database> db = open_db();
    return db ? must_select(*db, "SELECT * FROM t") : Rows{};
  }

  Rows rows() { return must_select(*db_, "SELECT * FROM t"); }

  bool exists(const std::string& name) const { return std::filesystem::exists(ws() / name); }

  // Closes the fixture's handle and keeps a copy of the workspace as it is now, which
  // reset_workspace puts back before each run of a sweep.
  void keep_base() {
    db_.reset();
    std::filesystem::copy(ws(), base(), std::filesystem::copy_options::recursive);
  }
  std::filesystem::path base() const { return dir_ / "base"; }
  void reset_workspace() const {
    std::filesystem::remove_all(ws());
    std::filesystem::copy(base(), ws(), std::filesystem::copy_options::recursive);
  }

  std::optional<Database> db_;
};

}  // namespace zq::testing
