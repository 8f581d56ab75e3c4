// Crash safety of writes to a table that carries a persistent retrieval index: a child process
// runs a transaction (explicit, or the one an autocommitted statement opens for itself) that
// inserts into and updates the indexed table, and is stopped at every instrumented file
// operation in turn, before or after it ran. The next open, which rebuilds the index from its
// table and compares it with the stored envelope, must succeed and show either the state before
// the transaction or the committed one, with index and table agreeing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/txn/transaction.h"
#include "db/txn/txn_workspace.h"
#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::must_select;
using testing::Rows;
using testing::T;
using testing::TxnMode;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

constexpr auto& kOps = testing_platform::kEveryFaultOp;
const std::string kLong = "a text long enough to live in the blob store";
const Rows kBegin = {{I(1), T("one")}};
const Rows kExplicit = {{I(1), T("uno")}, {I(2), T(kLong)}};
const Rows kAutocommit = {{I(1), T("one")}, {I(2), T(kLong)}};

enum class Form { Explicit, Autocommit };

Status run_writes(Database& db, Form form) {
  if (form == Form::Autocommit) {
    return testing::run_sql(db, "INSERT INTO t VALUES (2, '" + kLong + "')").map([](auto&&) {});
  }
  ZQ_TRY(begin_transaction(db));
  ZQ_TRY(testing::run_sql(db, "INSERT INTO t VALUES (2, '" + kLong + "')"));
  ZQ_TRY(testing::run_sql(db, "UPDATE t SET b = 'uno' WHERE a = 1"));
  return commit_transaction(db);
}

class IndexedTableCrash : public testing::TxnWorkspaceTest {
 protected:
  void SetUp() override {
    TxnWorkspaceTest::SetUp();
    testing::must_run(*db_, "CREATE INDEX ft ON t USING FULLTEXT (b) WITH (id_column = 'a')");
    keep_base();
  }

  std::vector<CrashPoint> count_points(Form form) {
    reset_workspace();
    std::optional<Database> db = open_db();
    if (!db) return {};
    ScopedFaultInjection injection;
    Status ran = run_writes(*db, form);
    EXPECT_TRUE(ran) << error_text(ran);
    return crash_points(kOps, injection);
  }

  // Opens the workspace (the index is checked against its table there) and returns whether it
  // holds the committed state.
  bool check_recovered(Form form, const std::string& where) {
    std::optional<Database> db = open_db();
    if (!db) {
      ADD_FAILURE() << where;
      return false;
    }
    const Rows rows = must_select(*db, "SELECT * FROM t ORDER BY a");
    const Rows& committed_rows = form == Form::Explicit ? kExplicit : kAutocommit;
    const bool committed = rows == committed_rows;
    EXPECT_TRUE(rows == kBegin || committed) << where;
    const PersistentRetrievalIndex& index = db->retrieval_indexes.at("ft");
    EXPECT_EQ(index.sources.size(), rows.size()) << where;
    EXPECT_FALSE(index.pending_write) << where;
    for (const std::vector<Value>& row : rows) {
      EXPECT_TRUE(index.sources.contains(row[0].as_int())) << where;
    }
    return committed;
  }

  void crash_everywhere(Form form) {
    const std::vector<CrashPoint> points = count_points(form);
    ASSERT_FALSE(points.empty());
    EXPECT_TRUE(check_recovered(form, "no crash"));
    uint64_t outcomes[2] = {0, 0};
    for (const CrashPoint& point : points) {
      const std::string where = point.text();
      reset_workspace();
      const int status = run_in_child([&] {
        std::optional<Database> db = open_db();
        if (!db) return 1;
        ScopedFaultInjection injection;
        point.arm(injection);
        (void)run_writes(*db, form);
        return 0;
      });
      ASSERT_EQ(status, kCrashExitCode) << where;
      ++outcomes[check_recovered(form, where) ? 1 : 0];
      if (HasFailure()) return;
    }
    EXPECT_GT(outcomes[0], 0u);
    EXPECT_GT(outcomes[1], 0u) << "a crash late in the commit keeps it";
  }
};

TEST_P(IndexedTableCrash, CrashAnywhereInAnExplicitTransaction) {
  crash_everywhere(Form::Explicit);
}

TEST_P(IndexedTableCrash, CrashAnywhereInAnAutocommittedInsert) {
  crash_everywhere(Form::Autocommit);
}

INSTANTIATE_TEST_SUITE_P(Modes, IndexedTableCrash,
                         ::testing::Values(TxnMode::Marker, TxnMode::Journal), testing::mode_name);

}  // namespace
}  // namespace zq
