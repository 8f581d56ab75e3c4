/*
 * Runs every statement form through the executor on four kinds of database: in memory, a workspace
 * reopened after closing, a workspace with a .zq-log directory, and a read-only image written by
 * export_image. Two shared step lists, plain forms and transactional ones, are replayed on several
 * of them and must give the same result shapes, counts and final rows, surviving a reopen on disk.
 * Later tests check that a logged workspace wraps only writes in automatic transactions and how a
 * read-only image refuses writes.
 */
#include "db/exec/execute_statement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "db/image/image.h"
#include "db/open/open.h"
#include "journal/workspace_lock.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::N;
using testing::Rows;
using testing::run_sql;
using testing::T;
using testing_platform::ScratchDirTest;

// The largest value, used for every limit a budget does not test.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// The exact message a read-only image gives for a refused write.
constexpr char kReadOnly[] = "database is read-only (production mode); mutations are not permitted";

enum class Shape { Rows, Mutated, Done };

// Classifies a result by the alternative it holds; anything neither rows nor a mutation count is
// Done.
Shape shape_of(const QueryResult& r) {
  if (std::holds_alternative<RowsResult>(r)) return Shape::Rows;
  if (std::holds_alternative<MutatedResult>(r)) return Shape::Mutated;
  return Shape::Done;
}

// The statement forms that need no transaction, each with the result it gives, in an order
// that builds on itself.
struct Step {
  const char* sql;
  Shape shape;
  // Compared only for Mutated steps.
  uint64_t count = 0;  // for Mutated
};
const std::vector<Step>& plain_steps() {
  // End state: t keeps its first definition, gets (1, 'one') and (NULL, 'two'), and loses (1,
  // 'one') to the DELETE; c holds (1, NULL) from its defaults; the updates on id 99 match nothing
  // and count 0; u is created and dropped, after which DROP TABLE IF EXISTS u still succeeds.
  // Reordering steps changes these counts.
  static const std::vector<Step> steps = {
      {"CREATE TABLE t (id, name)", Shape::Done},
      {"CREATE TABLE IF NOT EXISTS t (other)", Shape::Done},
      {"CREATE TABLE IF NOT EXISTS u (a UNIQUE NOT NULL)", Shape::Done},
      {"CREATE TABLE IF NOT EXISTS c (a INT DEFAULT 1 CHECK (a > 0), b)", Shape::Done},
      {"INSERT INTO t VALUES (1, 'one')", Shape::Mutated, 1},
      {"INSERT INTO t (name) VALUES ('two')", Shape::Mutated, 1},
      {"INSERT INTO c DEFAULT VALUES", Shape::Mutated, 1},
      {"CREATE INDEX ON t (id)", Shape::Done},
      {"CREATE UNIQUE INDEX ON t (name)", Shape::Done},
      {"SELECT * FROM t WHERE id = 1", Shape::Rows},
      {"UPDATE t SET name = 'x' WHERE id = 99", Shape::Mutated, 0},
      {"UPDATE t SET name = DEFAULT WHERE id = 99", Shape::Mutated, 0},
      {"DELETE FROM t WHERE id = 1", Shape::Mutated, 1},
      {"DROP TABLE u", Shape::Done},
      {"DROP TABLE IF EXISTS u", Shape::Done},
  };
  return steps;
}

void run_plain_steps(Database& db) {
  for (const Step& step : plain_steps()) {
    Result<QueryResult> result = run_sql(db, step.sql);
    // A failed ASSERT returns from this helper only, so the calling test goes on to its own
    // checks.
    ASSERT_TRUE(result) << step.sql << ": " << error_text(result);
    EXPECT_EQ(shape_of(*result), step.shape) << step.sql;
    if (step.shape == Shape::Mutated) {
      EXPECT_EQ(std::get<MutatedResult>(*result).count, step.count) << step.sql;
    }
  }
}

TEST(ExecuteStatement, EveryPlainFormRunsInMemory) {
  Database db = open_memory();
  run_plain_steps(db);
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{N(), T("two")}}));
  EXPECT_EQ(must_select(db, "SELECT * FROM c"), (Rows{{I(1), N()}}));
  EXPECT_FALSE(db.tables.contains("u"));
  // t is created without UNIQUE, so name in its unique columns comes from CREATE UNIQUE INDEX.
  EXPECT_EQ(db.tables.find("t")->second.unique_columns, (std::set<std::string>{"name"}));
}

// BEGIN, COMMIT, ROLLBACK and the forms that write several rows.
void run_transactional_steps(Database& db) {
  must_run(db, "CREATE TABLE t (a UNIQUE, b)");
  EXPECT_EQ(shape_of(must_run(db, "BEGIN")), Shape::Done);
  // Inside the explicit transaction three rows go in and a >= 2 matches 2 and 3, so after COMMIT b
  // reads x, w, w; the later DELETE of all three is rolled back, and a second COMMIT finds no
  // transaction.
  EXPECT_EQ(must_mutate(db, "INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')"), 3u);
  EXPECT_EQ(must_mutate(db, "UPDATE t SET b = 'w' WHERE a >= 2"), 2u);
  EXPECT_EQ(shape_of(must_run(db, "COMMIT")), Shape::Done);
  EXPECT_EQ(must_select(db, "SELECT b FROM t"), (Rows{{T("x")}, {T("w")}, {T("w")}}));
  must_run(db, "BEGIN");
  EXPECT_EQ(must_mutate(db, "DELETE FROM t WHERE a > 0"), 3u);
  EXPECT_EQ(shape_of(must_run(db, "ROLLBACK")), Shape::Done);
  EXPECT_EQ(must_select(db, "SELECT b FROM t"), (Rows{{T("x")}, {T("w")}, {T("w")}}));
  EXPECT_EQ(error_text(run_sql(db, "COMMIT")), "transaction error: no transaction is active");
  // Outside BEGIN each of these takes a transaction of its own.
  EXPECT_EQ(must_mutate(db, "INSERT INTO t (a) VALUES (4), (5)"), 2u);
  EXPECT_EQ(must_mutate(db, "UPDATE t SET b = 'v' WHERE a > 3"), 2u);
  // a < 3 matches 1 and 2, leaving rows 3, 4 and 5, whose NULL b from the two-row INSERT the
  // UPDATE set to v.
  EXPECT_EQ(must_mutate(db, "DELETE FROM t WHERE a < 3"), 2u);
  EXPECT_FALSE(db.transaction.is_open());
  EXPECT_EQ(must_select(db, "SELECT * FROM t"),
            (Rows{{I(3), T("w")}, {I(4), T("v")}, {I(5), T("v")}}));
}

TEST(ExecuteStatement, TransactionStatementsAndMultiRowFormsRunInMemory) {
  Database db = open_memory();
  run_transactional_steps(db);
}

TEST(ExecuteStatement, SetDefaultWithoutADefaultWritesNull) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a, b DEFAULT 2, c NOT NULL)");
  must_mutate(db, "INSERT INTO t VALUES (1, 1, 1)");
  // a has no default so it becomes NULL, b takes its DEFAULT 2, and c, NOT NULL without a default,
  // refuses DEFAULT.
  EXPECT_EQ(must_mutate(db, "UPDATE t SET a = DEFAULT WHERE c = 1"), 1u);
  EXPECT_EQ(must_mutate(db, "UPDATE t SET b = DEFAULT WHERE c = 1"), 1u);
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{N(), I(2), I(1)}}));
  EXPECT_EQ(error_text(run_sql(db, "UPDATE t SET c = DEFAULT WHERE c = 1")),
            "schema error: column `c` may not be NULL");
}

TEST(ExecuteStatement, JsonErrorBecomesAQueryError) {
  // The JSON message keeps its text and gains its line and column under the query parse error
  // kind.
  const DbError error = query_error_from_display(JsonError("expected `:`", JsonPosition{1, 4}));
  EXPECT_EQ(format_error(error), "query parse error: expected `:` at line 1 column 4");
}

class ExecuteOnWorkspace : public ScratchDirTest {
 protected:
  fs::path ws() const { return at("ws"); }
  // Each call opens a new handle over the same directory; tests close one in an inner scope before
  // opening the next.
  Database open() {
    auto db = open_workspace(ws());
    EXPECT_TRUE(db) << error_text(db);
    return std::move(*db);
  }
};

TEST_F(ExecuteOnWorkspace, EveryPlainFormIsPublishedAndOpensAgain) {
  {
    // This handle closes at the end of the block, so what the next one sees comes from the
    // workspace on disk.
    Database db = open();
    run_plain_steps(db);
  }
  Database db = open();
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{N(), T("two")}}));
  EXPECT_EQ(must_select(db, "SELECT * FROM c"), (Rows{{I(1), N()}}));
  EXPECT_FALSE(db.tables.contains("u"));
  const Table& t = db.tables.find("t")->second;
  EXPECT_EQ(t.unique_columns, (std::set<std::string>{"name"}));
  // The index on id and the unique index on name both come back: the lookup by name works and a
  // second 'two' is refused.
  EXPECT_TRUE(t.column_indexes.contains("id"));
  EXPECT_EQ(must_select(db, "SELECT name FROM t WHERE name = 'two'"), (Rows{{T("two")}}));
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (5, 'two')")),
            "schema error: duplicate value for unique column `name`");
}

TEST_F(ExecuteOnWorkspace, TransactionStatementsAndMultiRowFormsRunOnAWorkspace) {
  {
    Database db = open();
    run_transactional_steps(db);
  }
  Database db = open();
  EXPECT_EQ(must_select(db, "SELECT * FROM t"),
            (Rows{{I(3), T("w")}, {I(4), T("v")}, {I(5), T("v")}}));
}

TEST_F(ExecuteOnWorkspace, LoggedWorkspaceCommitsEveryWritingStatementOnItsOwn) {
  {
    Database db = open();
    must_run(db, "CREATE TABLE seed (x)");
  }
  // The workspace already holds a table before the log directory exists; reopening after creating
  // .zq-log gives a handle with a commit log.
  fs::create_directories(ws() / ".zq-log");
  {
    Database db = open();
    ASSERT_TRUE(db.commit_log);
    run_plain_steps(db);
    EXPECT_FALSE(db.transaction.is_open());
    EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (7, 'two')")),
              "schema error: duplicate value for unique column `name`");
    EXPECT_FALSE(db.transaction.is_open());
    // t is dropped because run_transactional_steps creates it without IF NOT EXISTS.
    must_run(db, "DROP TABLE t");
    run_transactional_steps(db);
  }
  Database db = open();
  EXPECT_EQ(must_select(db, "SELECT * FROM c"), (Rows{{I(1), N()}}));
  EXPECT_EQ(must_select(db, "SELECT * FROM t"),
            (Rows{{I(3), T("w")}, {I(4), T("v")}, {I(5), T("v")}}));
}

// On a logged workspace every writing statement runs in an automatic transaction: reads run
// without one, and a write whose BEGIN fails does not run at all.
TEST_F(ExecuteOnWorkspace, LoggedWorkspaceWrapsOnlyWritingStatements) {
  {
    Database db = open();
    must_run(db, "CREATE TABLE t (a)");
    must_mutate(db, "INSERT INTO t VALUES (1)");
  }
  fs::create_directories(ws() / ".zq-log");
  Database db = open();
  ASSERT_TRUE(db.commit_log);
  // While this lock is held, db cannot take the workspace for a transaction of its own.
  auto held = lock_workspace(ws());  // another handle's transaction
  ASSERT_TRUE(held);
  // A read takes no transaction, so it still works while the lock is held.
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1)}}));
  for (const char* sql : {"INSERT INTO t VALUES (2)", "CREATE TABLE u (a)", "DROP TABLE t",
                          "DELETE FROM t WHERE a = 1", "CREATE INDEX ON t (a)"}) {
    auto result = run_sql(db, sql);
    ASSERT_FALSE(result) << sql;
    // Each write fails at its automatic BEGIN with a Transaction error, before changing anything,
    // as the single row, single table and absent index below confirm.
    EXPECT_TRUE(result.error().is(ErrorKind::Transaction)) << sql << ": " << error_text(result);
    EXPECT_FALSE(db.transaction.is_open());
  }
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1)}}));
  EXPECT_EQ(db.tables.size(), 1u);
  EXPECT_TRUE(db.tables.find("t")->second.column_indexes.empty());
  release_workspace_lock(std::move(*held));
}

TEST_F(ExecuteOnWorkspace, ReadOnlyImageRefusesEveryWriteAfterItsOwnChecks) {
  Database source = open_memory();
  must_run(source, "CREATE TABLE t (a UNIQUE)");
  must_mutate(source, "INSERT INTO t VALUES (1)");
  auto image = export_image(source);
  ASSERT_TRUE(image);
  // The exported image is written to a file and opened from there as a read-only database.
  std::ofstream(at("db.zqdb"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image->data()),
             static_cast<std::streamsize>(image->size()));
  auto opened = open_image(at("db.zqdb"));
  ASSERT_TRUE(opened) << error_text(opened);
  Database& db = *opened;

  for (const char* sql :
       {"CREATE TABLE u (a)", "CREATE TABLE t (a)", "INSERT INTO t VALUES (2)",
        "INSERT INTO t VALUES (2), (3)", "INSERT INTO t DEFAULT VALUES",
        "UPDATE t SET a = 5 WHERE a = 1", "DELETE FROM t WHERE a = 1", "CREATE INDEX ON t (a)",
        "CREATE UNIQUE INDEX ON t (a)", "DROP TABLE t"}) {
    EXPECT_EQ(error_text(run_sql(db, sql)), kReadOnly) << sql;
  }
  // Forms that change nothing still succeed: t exists already and u does not.
  must_run(db, "CREATE TABLE IF NOT EXISTS t (b)");
  must_run(db, "DROP TABLE IF EXISTS u");
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1)}}));

  // A one-row INSERT charges its budget before the guards; a multi-row one after them.
  QueryBudget spent(QueryLimits{kMax, 10, kMax, std::nullopt});
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (2)", &spent)),
            "query resource limit exceeded: materialized more than 10 bytes");
  QueryBudget fresh(QueryLimits{kMax, 10, kMax, std::nullopt});
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (2), (3)", &fresh)), kReadOnly);
  // Nothing was charged to the fresh budget, so the multi-row INSERT was refused before
  // materializing any row.
  EXPECT_EQ(fresh.materialized_bytes, 0u);
}

}  // namespace
}  // namespace zq
