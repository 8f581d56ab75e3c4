// Test fixture for power cuts on a transaction workspace: the workspace is saved as a base, and
// a matrix runs the work on a handle of that base under the power-cut model, cut at every point,
// checking the tree each cut leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "support/error_text.h"
#include "support/power_cut.h"
#include "txn_workspace.h"

namespace zq::testing {

class TxnPowerCutTest : public TxnWorkspaceTest {
 protected:
  // Checks the tree a cut left; `finished` when the work ran to its end.
  using CutCheck =
      std::function<void(const std::filesystem::path& tree, bool finished, const std::string&)>;

  std::filesystem::path base() const { return dir_ / "base"; }

  void save_base() const {
    std::filesystem::remove_all(base());
    std::filesystem::copy(ws(), base(), std::filesystem::copy_options::recursive);
  }
  void reset_workspace() const {
    std::filesystem::remove_all(ws());
    std::filesystem::copy(base(), ws(), std::filesystem::copy_options::recursive);
  }

  // A handle on `tree` in the test's mode; empty (and a failure naming `where`) when it fails.
  std::optional<Database> open_tree(const std::filesystem::path& tree,
                                    const std::string& where) const {
    Result<Database> db = open_workspace(tree);
    EXPECT_TRUE(db) << where << ": " << error_text(db);
    if (!db) return std::nullopt;
    if (journal()) {
      Status enabled = enable_commit_log(*db, {});
      EXPECT_TRUE(enabled) << where << ": " << error_text(enabled);
    }
    return std::move(*db);
  }

  // Saves the workspace as the base, then runs `work` on a handle of it under the model, cut
  // everywhere, and `check` on every tree left.
  void run_cut_matrix(uint64_t seed, const std::function<void(Database&)>& work,
                      const CutCheck& check) {
    save_base();
    testing_platform::PowerCutMatrix matrix;
    matrix.root = ws();
    matrix.output = dir_ / "cut";
    matrix.seed = seed;
    matrix.reset = [&] { reset_workspace(); };
    matrix.work = [&] {
      std::optional<Database> db = open_tree(ws(), "work");
      if (db) work(*db);
    };
    matrix.check = check;
    EXPECT_GT(run_power_cut_matrix(matrix), 1u);
  }
};

}  // namespace zq::testing
