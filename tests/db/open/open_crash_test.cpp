// Crash safety of a new workspace's first writes: a child process opens a directory that does
// not exist yet, creates a table and inserts a row holding a blob, and is stopped at every
// instrumented file operation in turn, before or after it ran. Whatever it left must open again:
// empty, with the empty table, or with the row; never a directory refused for holding data
// without a manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::T;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

constexpr auto& kOps = testing_platform::kEveryFaultOp;
const std::string kLong = "a text long enough to live in the blob store";

Status first_writes(const fs::path& ws) {
  ZQ_ASSIGN_OR_RETURN(Database db, open_workspace(ws));
  ZQ_TRY(testing::run_sql(db, "CREATE TABLE t (a, b)"));
  ZQ_TRY(testing::run_sql(db, "INSERT INTO t VALUES (1, '" + kLong + "')"));
  return ok();
}

class NewWorkspaceCrash : public testing_platform::ScratchDirTest {
 protected:
  fs::path ws() const { return dir_ / "ws"; }

  // Opens what a child left and says which state it holds: 0 nothing, 1 the empty table, 2 the
  // row; -1 when it does not open or holds anything else.
  int recovered_state(const std::string& where) {
    Result<Database> db = open_workspace(ws());
    EXPECT_TRUE(db) << where << ": " << error_text(db);
    if (!db) return -1;
    if (db->tables.empty()) return 0;
    const std::vector<std::vector<Value>> rows = testing::must_select(*db, "SELECT * FROM t");
    if (rows.empty()) return 1;
    const std::vector<std::vector<Value>> expected = {{I(1), T(kLong)}};
    EXPECT_EQ(rows, expected) << where;
    return rows == expected ? 2 : -1;
  }
};

TEST_F(NewWorkspaceCrash, CrashAnywhereInTheFirstWritesLeavesAWorkspaceThatOpens) {
  std::vector<CrashPoint> points;
  {
    ScopedFaultInjection injection;
    Status ran = first_writes(ws());
    ASSERT_TRUE(ran) << error_text(ran);
    points = crash_points(kOps, injection);
  }
  ASSERT_EQ(recovered_state("no crash"), 2);

  uint64_t seen[3] = {0, 0, 0};
  for (const CrashPoint& point : points) {
    const std::string where = point.text();
    fs::remove_all(ws());
    const int status = run_in_child([&] {
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)first_writes(ws());
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << where;
    const int state = recovered_state(where);
    ASSERT_GE(state, 0) << where;
    ++seen[state];
  }
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[2], 0u) << "a crash after the last write keeps the row";
}

}  // namespace
}  // namespace zq
