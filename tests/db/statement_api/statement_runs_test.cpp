// Running SQL text with parameters: execute_prepared binds and runs against any database, and
// execute_many runs one row write per parameter list inside a transaction of its own, with every
// check made before the first write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/statement_api/prepared_statement.h"
#include "db/statement_api/write_batch.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::D;
using testing::error_text;
using testing::I;
using testing::must_run;
using testing::must_select;
using testing::N;
using testing::Rows;
using testing::T;

// Each TEST_F gets a fresh in-memory database holding table t, whose column a is UNIQUE, so
// duplicate keys can force failures.
class StatementRuns : public ::testing::Test {
 protected:
  void SetUp() override { must_run(db_, "CREATE TABLE t (a UNIQUE, b)"); }
  Database db_ = open_memory();
};

TEST_F(StatementRuns, PreparedTextRunsWithItsParametersOnAnyDatabase) {
  // Only the stored text is used below, so the same statement can run on two different databases.
  Result<PreparedStatement> insert = prepare_statement("INSERT INTO t VALUES (?, ?)");
  ASSERT_TRUE(insert) << error_text(insert);
  // The quote, semicolon and double quotes reach the table as part of the value and are never
  // spliced into the SQL.
  const std::vector<Value> first = {I(-7), T("it's; \"quoted\"")};
  ASSERT_EQ(error_text(execute_prepared(db_, insert->sql, first)), "<ok>");
  const std::vector<Value> second = {D(1'500'000), N()};
  ASSERT_EQ(error_text(execute_prepared(db_, insert->sql, second)), "<ok>");

  Database other = open_memory();
  must_run(other, "CREATE TABLE t (a UNIQUE, b)");
  // The second database has its own table t, and the same text and values insert into it
  // independently.
  ASSERT_EQ(error_text(execute_prepared(other, insert->sql, second)), "<ok>");

  const std::vector<Value> key = {I(-7)};
  Result<QueryResult> selected = execute_prepared(db_, "SELECT * FROM t WHERE a = ?", key);
  ASSERT_TRUE(selected) << error_text(selected);
  EXPECT_EQ(std::get<RowsResult>(*selected).rows, (Rows{{I(-7), T("it's; \"quoted\"")}}));
  // db_ holds both rows, while other holds only the second.
  EXPECT_EQ(must_select(db_, "SELECT * FROM t").size(), 2u);
  EXPECT_EQ(must_select(other, "SELECT * FROM t"), (Rows{{D(1'500'000), N()}}));
}

TEST_F(StatementRuns, PreparedTextRefusesWhatTheBindRefuses) {
  const std::vector<Value> too_many = {I(1), I(2), I(3)};
  // Binding refuses the statement before any write, so neither call inserts a row.
  EXPECT_EQ(error_text(execute_prepared(db_, "INSERT INTO t VALUES (?, ?)", too_many)),
            "schema error: 3 parameters provided but the statement has 2 placeholder(s)");
  const std::vector<Value> blob = {I(1), Value::blob({1, 2})};
  EXPECT_EQ(error_text(execute_prepared(db_, "INSERT INTO t VALUES (?, ?)", blob)),
            "schema error: blob parameters are not supported in SQL parameter binding");
  EXPECT_TRUE(must_select(db_, "SELECT * FROM t").empty());
}

TEST_F(StatementRuns, BatchChecksRunInOrderBeforeAnythingIsWritten) {
  const std::vector<std::vector<Value>> good = {{I(1), I(2)}};
  const std::vector<std::vector<Value>> ragged = {{I(1), I(2)}, {I(3), I(4)}, {I(5), I(6), I(7)}};
  struct Case {
    std::string sql;
    const std::vector<std::vector<Value>>* rows;
    std::string error;
  };
  // The checks run in a fixed order. In the first case the ragged rows would fail the length
  // check, yet the parse error is reported, so parsing comes first. Statement kind comes next,
  // then each row's parameter count. DELETE has one placeholder, so a two-value row is refused.
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (?, ?", &ragged, "query parse error: "},
      {"SELECT * FROM t WHERE a = ?", &good,
       "query parse error: execute_many expects INSERT, UPDATE or DELETE"},
      {"CREATE TABLE u (a)", &good,
       "query parse error: execute_many expects INSERT, UPDATE or DELETE"},
      {"INSERT INTO t VALUES (?, ?)", &ragged,
       "schema error: batch row expects 2 parameters, got 3"},
      {"DELETE FROM t WHERE a = ?", &good, "schema error: batch row expects 1 parameters, got 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string error = error_text(execute_many(db_, c.sql, *c.rows));
    // Only a prefix is compared, because the first case's parse message goes on with details not
    // fixed here.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    // After every refused case the table must still be empty, showing nothing was written before
    // the check failed.
    EXPECT_TRUE(must_select(db_, "SELECT * FROM t").empty());
  }
}

TEST_F(StatementRuns, EmptyBatchReturnsZeroWithoutATransaction) {
  // Transactions may be missing from this build: an empty batch never asks for one.
  Result<uint64_t> total = execute_many(db_, "INSERT INTO t VALUES (?, ?)", {});
  ASSERT_TRUE(total) << error_text(total);
  EXPECT_EQ(*total, 0u);
  // The batch returned without starting a transaction, so none is left open.
  EXPECT_FALSE(db_.transaction.is_open());
}

TEST_F(StatementRuns, BatchInsideAnOpenTransactionIsRefused) {
  must_run(db_, "BEGIN");
  const std::vector<std::vector<Value>> rows = {{I(1), I(2)}};
  // The caller's transaction is left open and unchanged; the test ends it with ROLLBACK.
  EXPECT_EQ(error_text(execute_many(db_, "INSERT INTO t VALUES (?, ?)", rows)),
            "transaction error: execute_many owns its transaction; call it outside an active "
            "transaction");
  EXPECT_TRUE(db_.transaction.is_open());
  must_run(db_, "ROLLBACK");
}

TEST_F(StatementRuns, FailingRowRollsTheWholeBatchBack) {
  // The third row repeats a = 1 and breaks UNIQUE, so the first two inserts must be undone as
  // well.
  const std::vector<std::vector<Value>> rows = {{I(1), T("x")}, {I(2), T("y")}, {I(1), T("z")}};
  const std::string error = error_text(execute_many(db_, "INSERT INTO t VALUES (?, ?)", rows));
  EXPECT_EQ(error.rfind("schema error: ", 0), 0u) << error;
  EXPECT_TRUE(must_select(db_, "SELECT * FROM t").empty());
  EXPECT_FALSE(db_.transaction.is_open());
}

TEST_F(StatementRuns, BatchOfUpdatesReturnsTheSumOfAffectedRows) {
  const std::vector<std::vector<Value>> inserts = {{I(1), I(0)}, {I(2), I(0)}, {I(3), I(5)}};
  Result<uint64_t> inserted = execute_many(db_, "INSERT INTO t VALUES (?, ?)", inserts);
  ASSERT_TRUE(inserted) << error_text(inserted);
  EXPECT_EQ(*inserted, 3u);

  // Rows run in order: b = 0 matches a = 1 and a = 2 (2 rows), b = 42 matches nothing (0), and b =
  // 5 matches a = 3 (1), for a total of 3. Row a = 3 ends with b = 7.
  const std::vector<std::vector<Value>> updates = {{I(9), I(0)}, {I(8), I(42)}, {I(7), I(5)}};
  Result<uint64_t> updated = execute_many(db_, "UPDATE t SET b = ? WHERE b = ?", updates);
  ASSERT_TRUE(updated) << error_text(updated);
  EXPECT_EQ(*updated, 3u);  // two, none, one
  EXPECT_EQ(must_select(db_, "SELECT b FROM t WHERE a = 3"), (Rows{{I(7)}}));
  // The batch's own transaction is closed after success too.
  EXPECT_FALSE(db_.transaction.is_open());
}

}  // namespace
}  // namespace zq
