// Power-loss safety of a new workspace's first writes: a child opens a directory that does not
// exist yet (the open publishes the first manifest) and, on a logged workspace, creates a table
// and inserts a row holding a blob, under the power-loss model, cut at every counted file
// operation. Every variant of what a cut leaves must open: with no workspace directory at all,
// empty, with the empty table, or with the row; once the work had returned, with all of it.
// (Unlogged writes outside a transaction rewrite the manifest without a flush and are not
// crash-safe by design, so the unlogged run stops after the first publish.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "support/error_text.h"
#include "support/power_cut.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::T;

const std::string kLong = "a text long enough to live in the blob store";

class NewWorkspacePowerLoss : public testing_platform::ScratchDirTest,
                              public ::testing::WithParamInterface<bool> {
 protected:
  fs::path root() const { return dir_ / "root"; }
  bool logged() const { return GetParam(); }
};

TEST_P(NewWorkspacePowerLoss, PowerCutAnywhereInTheFirstWritesLeavesAWorkspaceThatOpens) {
  testing_platform::PowerCutMatrix matrix;
  matrix.root = root();
  matrix.output = dir_ / "cut";
  matrix.seed = logged() ? 9 : 5;
  matrix.reset = [&] {
    fs::remove_all(root());
    fs::create_directory(root());
  };
  matrix.work = [&] {
    Result<Database> db = open_workspace(root() / "ws");
    if (!db || !logged() || !enable_commit_log(*db, {})) return;
    if (!testing::run_sql(*db, "CREATE TABLE t (a, b)")) return;
    (void)testing::run_sql(*db, "INSERT INTO t VALUES (1, '" + kLong + "')");
  };
  matrix.check = [&](const fs::path& tree, bool finished, const std::string& where) {
    const fs::path ws = tree / "ws";
    EXPECT_TRUE(!finished || fs::exists(ws / "zq_manifest.json"))
        << where << ": the workspace is lost";
    Result<Database> db = open_workspace(ws);
    ASSERT_TRUE(db) << where << ": " << error_text(db);
    if (!logged()) return;
    const std::vector<std::vector<Value>> expected = {{I(1), T(kLong)}};
    if (db->tables.empty()) {
      EXPECT_FALSE(finished) << where;
      return;
    }
    const std::vector<std::vector<Value>> rows = testing::must_select(*db, "SELECT * FROM t");
    EXPECT_TRUE(rows == expected || (rows.empty() && !finished)) << where;
  };
  EXPECT_GT(run_power_cut_matrix(matrix), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, NewWorkspacePowerLoss, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Logged" : "Unlogged");
                         });

}  // namespace
}  // namespace zq
