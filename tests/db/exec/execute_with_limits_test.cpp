// A statement run under limits: binding errors come before the cancel and deadline check, the
// result-row limit applies to row results only, and the budget reaches the scans.
#include "db/exec/execute_with_limits.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "db/open/open.h"
#include "platform/clock.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::I;
using testing::must_run;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

class ExecuteWithLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(db_, "CREATE TABLE t (a, b)");
    must_run(db_, "INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  }
  Result<QueryResult> run(std::string_view sql, std::vector<Value> params, QueryLimits limits,
                          std::shared_ptr<const CancelFlag> cancel = nullptr) {
    return execute_with_limits(db_, sql, params, limits, std::move(cancel));
  }
  Database db_ = open_memory();
};

TEST_F(ExecuteWithLimits, ResultRowLimitAppliesToRowResults) {
  const QueryLimits three{kMax, kMax, 3, std::nullopt};
  const QueryLimits two{kMax, kMax, 2, std::nullopt};
  Result<QueryResult> rows = run("SELECT a FROM t WHERE a > ?", {I(1)}, three);
  ASSERT_TRUE(rows.has_value()) << error_text(rows);
  EXPECT_EQ(std::get<RowsResult>(*rows).rows.size(), 2u);
  EXPECT_EQ(error_text(run("SELECT * FROM t", {}, two)),
            "query resource limit exceeded: result has more than 2 rows; add or lower LIMIT");
  // A write touching more rows than the limit is not a row result.
  EXPECT_EQ(error_text(run("UPDATE t SET b = 'w' WHERE a > 0", {}, QueryLimits{kMax, kMax, 1,
                                                                                std::nullopt})),
            "<ok>");
  // The budget reaches the scan.
  EXPECT_EQ(error_text(run("SELECT * FROM t", {}, QueryLimits{2, kMax, kMax, std::nullopt})),
            "query resource limit exceeded: scanned more than 2 rows");
}

TEST_F(ExecuteWithLimits, BindingComesBeforeCancelAndDeadline) {
  auto cancel = std::make_shared<CancelFlag>();
  cancel->set();
  const QueryLimits roomy{kMax, kMax, kMax, std::nullopt};
  EXPECT_EQ(error_text(run("SELECT * FROM t WHERE a = ?", {}, roomy, cancel)).rfind("schema", 0),
            0u);
  EXPECT_EQ(error_text(run("SELECT * FROM t", {}, roomy, cancel)),
            "database operation was cancelled");
  EXPECT_EQ(error_text(run("SELECT * FROM t", {}, QueryLimits{kMax, kMax, kMax, monotonic_nanos()})),
            "query resource limit exceeded: deadline expired");
}

}  // namespace
}  // namespace zq
