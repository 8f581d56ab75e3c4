// Transactions through the public header: BEGIN, COMMIT and ROLLBACK with their checks and
// protocol errors, zq_in_transaction and zq_current_tx, a batch that owns its transaction, and
// a close that rolls back silently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

using Transactions = ScratchTest;

// Each of the three calls returns 0 for a NULL handle and sets an error that starts with its own
// export name, so a host can tell which call refused.
TEST_F(Transactions, NullHandlesAreRefusedByName) {
  EXPECT_EQ(zq_begin_transaction(nullptr), 0);
  EXPECT_EQ(last_error(), "zq_begin_transaction: db handle is NULL");
  EXPECT_EQ(zq_commit_transaction(nullptr), 0);
  EXPECT_EQ(last_error(), "zq_commit_transaction: db handle is NULL");
  EXPECT_EQ(zq_rollback_transaction(nullptr), 0);
  EXPECT_EQ(last_error(), "zq_rollback_transaction: db handle is NULL");
}

TEST_F(Transactions, ClockAdvancesWithEveryWrite) {
  Db db(zq_open_memory());
  ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a)")), R"({"done":true})");
  const uint64_t before = zq_current_tx(db);
  ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (1)")), R"({"mutated":1})");
  EXPECT_GT(zq_current_tx(db), before);
  EXPECT_EQ(last_error(), "<none>");
}

TEST_F(Transactions, RollbackDiscardsAndCommitKeeps) {
  Db db(zq_open_memory());
  ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a)")), R"({"done":true})");

  // The first half checks that ROLLBACK discards; the second half checks that COMMIT keeps.
  ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
  EXPECT_EQ(zq_in_transaction(db), 1);
  // A second BEGIN while one is active is refused, but the first stays open: the ROLLBACK below
  // still returns 1.
  EXPECT_EQ(zq_begin_transaction(db), 0);
  EXPECT_EQ(last_error(), "transaction error: a transaction is already active");
  ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (1)")), R"({"mutated":1})");
  ASSERT_EQ(zq_rollback_transaction(db), 1) << last_error();
  EXPECT_EQ(zq_in_transaction(db), 0);
  // The table made before BEGIN survives the ROLLBACK, but row 1, written inside the transaction,
  // is gone.
  EXPECT_EQ(take(zq_query(db, "SELECT * FROM t")), R"({"columns":["a"],"rows":[]})");

  ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
  ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (2)")), R"({"mutated":1})");
  ASSERT_EQ(zq_commit_transaction(db), 1) << last_error();
  EXPECT_EQ(last_error(), "<none>");
  EXPECT_EQ(take(zq_query(db, "SELECT * FROM t")), R"({"columns":["a"],"rows":[[2]]})");

  // Once the transaction has committed, both COMMIT and ROLLBACK are protocol errors with the same
  // message.
  EXPECT_EQ(zq_commit_transaction(db), 0);
  EXPECT_EQ(last_error(), "transaction error: no transaction is active");
  EXPECT_EQ(zq_rollback_transaction(db), 0);
  EXPECT_EQ(last_error(), "transaction error: no transaction is active");
}

TEST_F(Transactions, ReadOnlyImageRefusesBegin) {
  Db memory(zq_open_memory());
  // An image exported from an empty in-memory database is opened in production mode, which is
  // read-only.
  put(at("image.zqdb"), export_bytes(memory));
  Db production(zq_open_prod(at("image.zqdb").c_str()));
  ASSERT_NE(production.get(), nullptr) << last_error();
  EXPECT_EQ(take(zq_query(production, "CREATE TABLE t (a)")), "<null>");
  EXPECT_EQ(last_error(), "database is read-only (production mode); mutations are not permitted");
  // BEGIN is refused at once with the same message as a mutation, rather than waiting for the
  // first write inside it to fail.
  EXPECT_EQ(zq_begin_transaction(production), 0);
  EXPECT_EQ(last_error(), "database is read-only (production mode); mutations are not permitted");
}

TEST_F(Transactions, BatchOwnsItsTransactionAndIsAppliedWholeOrNotAtAll) {
  Db db(zq_open_memory());
  ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a UNIQUE, b)")), R"({"done":true})");
  // Two rows go in, one of them with a NULL second column; they are answered as a single mutation
  // count.
  EXPECT_EQ(take(zq_execute_many(db, "INSERT INTO t VALUES (?, ?)", R"([[1,"a"],[2,null]])")),
            R"({"mutated":2})");
  // The third row repeats the UNIQUE value 1, so the whole batch fails; rows 3 and 4, which came
  // before it, must not be kept either.
  EXPECT_EQ(take(zq_execute_many(db, "INSERT INTO t VALUES (?, ?)", "[[3,0],[4,0],[1,0]]")),
            "<null>");
  EXPECT_EQ(last_error().rfind("schema error: ", 0), 0u) << last_error();
  // The failed batch leaves no transaction of its own open.
  EXPECT_EQ(zq_in_transaction(db), 0);
  EXPECT_EQ(take(zq_query(db, "SELECT a FROM t")), R"({"columns":["a"],"rows":[[1],[2]]})");

  ASSERT_EQ(zq_begin_transaction(db), 1);
  // Inside a host's transaction, execute_many is refused before it runs, and the host's
  // transaction stays active.
  EXPECT_EQ(take(zq_execute_many(db, "DELETE FROM t WHERE a = ?", "[[1]]")), "<null>");
  EXPECT_EQ(last_error(),
            "transaction error: execute_many owns its transaction; call it outside an active "
            "transaction");
  EXPECT_EQ(zq_in_transaction(db), 1);
  ASSERT_EQ(zq_rollback_transaction(db), 1);
}

TEST_F(Transactions, CloseInsideATransactionDiscardsItsWritesSilently) {
  const std::string dir = at("ws").string();
  {
    // The Db goes out of scope at the closing brace, which closes the handle while the transaction
    // is still open.
    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a)")), R"({"done":true})");
    ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
    ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (1)")), R"({"mutated":1})");
  }
  // The implicit rollback on close reports no error.
  EXPECT_EQ(last_error(), "<none>");
  Db reopened(zq_open_dev(dir.c_str()));
  ASSERT_NE(reopened.get(), nullptr) << last_error();
  // CREATE TABLE was published before BEGIN, so t exists; the INSERT made inside the transaction
  // is gone.
  EXPECT_EQ(take(zq_query(reopened, "SELECT * FROM t")), R"({"columns":["a"],"rows":[]})");
  // The workspace lock went with the closed handle's transaction.
  ASSERT_EQ(zq_begin_transaction(reopened), 1) << last_error();
  // The ROLLBACK leaves the workspace free of a transaction for the reopen.
  ASSERT_EQ(zq_rollback_transaction(reopened), 1) << last_error();
}

// A transaction that writes to a table and drops it leaves a page no table holds; the images
// exported inside the transaction, after its COMMIT and after a reopen hold the other table
// whole and not the dropped one.
TEST_F(Transactions, ExportAfterATransactionDropsATableItWroteTo) {
  // Each pass uses its own workspace: one with the commit log enabled and one without.
  for (bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "log on" : "log off");
    const std::string dir = at(logged ? "logged" : "unlogged").string();
    // An ASSERT inside this lambda ends only the lambda, so a failed export skips that one check
    // and the loop goes on.
    auto check_export = [](ZqDatabase* db, const char* when) {
      SCOPED_TRACE(when);
      const std::vector<uint8_t> image = export_bytes(db);
      ASSERT_FALSE(image.empty()) << last_error();
      Db imported(zq_import(image.data(), image.size()));
      ASSERT_NE(imported.get(), nullptr) << last_error();
      // The imported copy must hold keep's committed row and no table gone at all.
      EXPECT_EQ(take(zq_query(imported, "SELECT * FROM keep")), R"({"columns":["a"],"rows":[[1]]})");
      EXPECT_EQ(take(zq_query(imported, "SELECT * FROM gone")), "<null>");
      EXPECT_EQ(last_error(), "table not found: gone");
    };
    {
      Db db(zq_open_dev(dir.c_str()));
      ASSERT_NE(db.get(), nullptr) << last_error();
      if (logged) {
        // The log is turned on before any write, so every statement below goes through it.
        ASSERT_EQ(zq_enable_commit_log(db, 0, 0, 0), 1) << last_error();
      }
      // These three statements are autopublished before the transaction starts.
      for (const char* sql : {"CREATE TABLE keep (a)", "INSERT INTO keep VALUES (1)",
                              "CREATE TABLE gone (a)"}) {
        ASSERT_NE(take(zq_query(db, sql)), "<null>") << sql << ": " << last_error();
      }
      ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
      // The write to gone followed by its DROP is what leaves the page that no table holds.
      ASSERT_EQ(take(zq_query(db, "INSERT INTO gone VALUES (2)")), R"({"mutated":1})");
      ASSERT_EQ(take(zq_query(db, "DROP TABLE gone")), R"({"done":true})");
      check_export(db, "inside the transaction");
      ASSERT_EQ(zq_commit_transaction(db), 1) << last_error();
      check_export(db, "after COMMIT");
    }
    // The reopen runs after the writing handle has closed at the brace above.
    Db reopened(zq_open_dev(dir.c_str()));
    ASSERT_NE(reopened.get(), nullptr) << last_error();
    check_export(reopened, "after a reopen");
  }
}

// A ROLLBACK that cannot restore its workspace leaves the handle unlike the disk; from then on
// every statement and transaction call is refused (not run against an empty database) until the
// handle is closed, and a reopened handle works.
TEST_F(Transactions, HandleLeftByAFailedRollbackRefusesEverythingUntilReopened) {
  const std::string dir = at("ws").string();
  const std::string refused =
      "transaction outcome is unknown: reopen the database before further operations";
  {
    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a)")), R"({"done":true})");
    ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (1)")), R"({"mutated":1})");
    ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
    ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (2)")), R"({"mutated":1})");
    // Deleting this file from under the open transaction is what makes the ROLLBACK below fail.
    fs::remove(at("ws") / ".zq_transaction_active");
    EXPECT_EQ(zq_rollback_transaction(db), 0);
    EXPECT_EQ(last_error().rfind("transaction outcome is unknown: ", 0), 0u) << last_error();

    // Every later call on this handle, reads included, fails with the same fixed message.
    EXPECT_EQ(take(zq_query(db, "CREATE TABLE u (x)")), "<null>");
    EXPECT_EQ(last_error(), refused);
    EXPECT_EQ(take(zq_query(db, "SELECT * FROM t")), "<null>");
    EXPECT_EQ(last_error(), refused);
    EXPECT_EQ(take(zq_query_params(db, "INSERT INTO t VALUES (?)", "[3]")), "<null>");
    EXPECT_EQ(last_error(), refused);
    EXPECT_EQ(take(zq_execute_many(db, "INSERT INTO t VALUES (?)", "[[3]]")), "<null>");
    EXPECT_EQ(last_error(), refused);
    // Preparing a statement is still allowed; the refusal comes when the statement is executed
    // against the handle.
    ZqStatement* stmt = zq_prepare(db, "INSERT INTO t VALUES (?)");
    ASSERT_NE(stmt, nullptr) << last_error();
    EXPECT_EQ(take(zq_stmt_execute(stmt, db, "[3]")), "<null>");
    EXPECT_EQ(last_error(), refused);
    zq_stmt_close(stmt);
    // The three transaction exports share a signature, so a single loop checks that each one is
    // refused.
    for (int (*call)(ZqDatabase*) :
         {zq_begin_transaction, zq_commit_transaction, zq_rollback_transaction}) {
      EXPECT_EQ(call(db), 0);
      EXPECT_EQ(last_error(), refused);
    }
    // Export refuses with an empty image rather than returning the handle's possibly wrong
    // contents.
    EXPECT_TRUE(export_bytes(db).empty());
    EXPECT_EQ(last_error(), refused);
  }
  Db reopened(zq_open_dev(dir.c_str()));
  ASSERT_NE(reopened.get(), nullptr) << last_error();
  // The reopen sees only row 1, which was published before BEGIN; row 2 from the failed
  // transaction is absent.
  EXPECT_EQ(take(zq_query(reopened, "SELECT * FROM t")), R"({"columns":["a"],"rows":[[1]]})");
  // The reopened handle takes writes normally, so the refusal belonged only to the old handle.
  ASSERT_EQ(take(zq_query(reopened, "INSERT INTO t VALUES (3)")), R"({"mutated":1})");
  EXPECT_EQ(take(zq_query(reopened, "SELECT * FROM t")), R"({"columns":["a"],"rows":[[1],[3]]})");
}

}  // namespace
}  // namespace zq_ffi_test
