/*
 * Checks INSERT on in-memory databases: constraint errors and their exact messages, the record
 * size limit, target lists and DEFAULT, multi-row statements and query-budget charging. The
 * InsertChecks fixture builds table t with a primary key, NOT NULL, a default, a column CHECK, a
 * table CHECK and a UNIQUE column, and seeds two rows. Each test runs SQL through run_sql or
 * must_mutate and compares the error text, the rows read back and, where relevant, db.clock.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "support/database_fixture.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::D;
using testing::error_text;
using testing::I;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::N;
using testing::Rows;
using testing::run_sql;
using testing::T;

// Passed as a QueryLimits field, this leaves that limit unbounded, so only the one field a test
// lowers can trip.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

class InsertChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The column CHECK (qty > 0) is constraint 1 and the table CHECK (qty < 100) is constraint 2,
    // as the expected messages below show; the default qty of 5 passes both.
    must_run(db_,
             "CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL, qty INT DEFAULT 5 CHECK (qty "
             "> 0), code UNIQUE, CHECK (qty < 100))");
    EXPECT_EQ(must_mutate(db_, "INSERT INTO t VALUES (1, 'one', 1, 'x')"), 1u);
    // This row stores NULL for both qty and code, so a NULL code is already present when the later
    // cases run.
    EXPECT_EQ(must_mutate(db_, "INSERT INTO t VALUES (2, 'two', NULL, NULL)"), 1u);
  }

  Rows all() { return must_select(db_, "SELECT * FROM t"); }

  Database db_ = open_memory();
};

// Every check runs before the first write: a failing statement leaves the table as it was.
TEST_F(InsertChecks, EachConstraintFailsWithItsMessageAndWritesNothing) {
  struct Case {
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (3, 'c')", "schema error: table `t` expects 4 columns, got 2"},
      {"INSERT INTO t VALUES (3, 'c', 1, 'p'), (4, 'd', 1)",
       "schema error: table `t` expects 4 columns, got 3"},
      {"INSERT INTO nope VALUES (1)", "table not found: nope"},
      {"INSERT INTO t (id) VALUES (3, 'c')",
       "schema error: INSERT target list has 1 columns but row has 2 values"},
      {"INSERT INTO t (id, zz) VALUES (3, 'c')", "schema error: no column `zz`"},
      {"INSERT INTO t VALUES (NULL, NULL, 1, 'p')", "schema error: column `id` may not be NULL"},
      {"INSERT INTO t VALUES (3, NULL, 1, 'p')", "schema error: column `name` may not be NULL"},
      {"INSERT INTO t (id, name) VALUES (3, NULL)", "schema error: column `name` may not be NULL"},
      {"INSERT INTO t DEFAULT VALUES", "schema error: column `id` may not be NULL"},
      {"INSERT INTO t VALUES (3, 'c', 0, 'p')",
       "schema error: CHECK constraint 1 failed on table `t`"},
      {"INSERT INTO t VALUES (3, 'c', 100, 'p')",
       "schema error: CHECK constraint 2 failed on table `t`"},
      {"INSERT INTO t (id, name, qty) VALUES (3, 'c', DEFAULT), (4, 'd', -1)",
       "schema error: CHECK constraint 1 failed on table `t`"},
      {"INSERT INTO t VALUES (1.0, 'c', 1, 'p')",
       "schema error: duplicate value for unique column `id`"},
      {"INSERT INTO t VALUES (3, 'c', 1, 'x')",
       "schema error: duplicate value for unique column `code`"},
      // Unique columns are checked in name order: code before id.
      {"INSERT INTO t VALUES (1, 'c', 1, 'x')",
       "schema error: duplicate value for unique column `code`"},
      {"INSERT INTO t VALUES (3, 'c', 1, 'p'), (3.000000, 'd', 1, 'q')",
       "schema error: duplicate value for unique column `id`"},
      {"INSERT INTO t (id, name, code) VALUES (3, 'c', 'p'), (4, 'd', 'p')",
       "schema error: duplicate value for unique column `code`"},
  };
  // Every case is compared with this snapshot, so a multi-row statement whose first row was valid
  // still fails the test if it wrote that row or advanced the clock.
  const Rows before = all();
  const uint64_t clock = db_.clock;
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(run_sql(db_, c.sql)), c.error) << c.sql;
    EXPECT_EQ(all(), before) << c.sql;
    EXPECT_EQ(db_.clock, clock) << c.sql;
  }
}

TEST_F(InsertChecks, RecordOverThePageCapacityIsRefused) {
  // 250 inline texts of 16 bytes: 26 + 250 x 19 bytes.
  std::string create = "CREATE TABLE w (c0";
  std::string insert = "INSERT INTO w VALUES ('0123456789abcdef'";
  for (int i = 1; i < 250; ++i) {
    create += ", c" + std::to_string(i);
    insert += ", '0123456789abcdef'";
  }
  must_run(db_, create + ")");
  // 26 + 250 × 19 = 4776 bytes, which is over the 4064-byte capacity.
  EXPECT_EQ(error_text(run_sql(db_, insert + ")")),
            "schema error: record of 4776 bytes exceeds page capacity (4064)");
  // The refused record leaves table w empty.
  EXPECT_EQ(must_select(db_, "SELECT * FROM w").size(), 0u);
}

TEST_F(InsertChecks, NullsPassUniqueAndComparisonChecks) {
  // qty NULL: both CHECKs are unknown, which passes; code NULL never collides.
  EXPECT_EQ(must_mutate(db_, "INSERT INTO t VALUES (3, 'three', NULL, NULL)"), 1u);
  // The two seeded rows plus this one make three.
  EXPECT_EQ(all().size(), 3u);
}

TEST_F(InsertChecks, NotNullNamesTheFirstColumnByName) {
  // b is declared before a, yet the error names a, because NOT NULL is reported by column name
  // order.
  must_run(db_, "CREATE TABLE two (b NOT NULL, a NOT NULL)");
  EXPECT_EQ(error_text(run_sql(db_, "INSERT INTO two VALUES (NULL, NULL)")),
            "schema error: column `a` may not be NULL");
  must_run(db_, "CREATE TABLE c2 (x, CHECK (x IS NOT NULL))");
  // IS NOT NULL yields false rather than unknown on NULL, so this CHECK fails where a comparison
  // would pass.
  EXPECT_EQ(error_text(run_sql(db_, "INSERT INTO c2 VALUES (NULL)")),
            "schema error: CHECK constraint 1 failed on table `c2`");
}

TEST_F(InsertChecks, ValueHeldOnlyByAnEndedVersionDoesNotConflict) {
  // The delete ends the only version holding id 1 and code 'x', so the reinsert below is accepted
  // for both unique columns.
  EXPECT_EQ(must_mutate(db_, "DELETE FROM t WHERE id = 1"), 1u);
  EXPECT_EQ(must_mutate(db_, "INSERT INTO t VALUES (1, 'again', 2, 'x')"), 1u);
  EXPECT_EQ(must_select(db_, "SELECT name FROM t WHERE id = 1"), (Rows{{T("again")}}));
}

TEST(InsertForms, TargetListsAndDefaultsBuildTheRowImage) {
  Database db = open_memory();
  // b has no default, so it is NULL whenever it is omitted or set to DEFAULT.
  must_run(db, "CREATE TABLE t (a DEFAULT 7, b, c DEFAULT 'c')");
  struct Case {
    const char* sql;
    std::vector<Value> row;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 2, 3)", {I(1), I(2), I(3)}},
      {"INSERT INTO t VALUES (DEFAULT, DEFAULT, DEFAULT)", {I(7), N(), T("c")}},
      {"INSERT INTO t (c, b) VALUES (1.5, 'x')", {I(7), T("x"), D(1'500000)}},
      {"INSERT INTO t (b, a) VALUES (DEFAULT, NULL)", {N(), N(), T("c")}},
      {"INSERT INTO t DEFAULT VALUES", {I(7), N(), T("c")}},
  };
  Rows expected;
  // expected grows by one row per case, and the whole table is compared each time, so stored row
  // order is checked as well.
  for (const Case& c : cases) {
    EXPECT_EQ(must_mutate(db, c.sql), 1u) << c.sql;
    expected.push_back(c.row);
    EXPECT_EQ(must_select(db, "SELECT * FROM t"), expected) << c.sql;
  }
}

TEST(InsertForms, SeveralRowsAreStoredInOneTransaction) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a UNIQUE, b)");
  // Both NULLs in the UNIQUE column a are accepted, and all four rows are counted.
  EXPECT_EQ(must_mutate(db, "INSERT INTO t VALUES (1, 'x'), (2, 'y'), (NULL, 'z'), (NULL, 'w')"),
            4u);
  EXPECT_EQ(must_mutate(db, "INSERT INTO t (b) VALUES ('p'), ('q')"), 2u);
  EXPECT_EQ(must_select(db, "SELECT b FROM t"),
            (Rows{{T("x")}, {T("y")}, {T("z")}, {T("w")}, {T("p")}, {T("q")}}));
  // No transaction is left open after the statement.
  EXPECT_FALSE(db.transaction.is_open());
}

TEST(InsertBudget, RowsAreChargedAndUniqueValuesCountAsScannedRows) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a UNIQUE, b)");
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt});
  ASSERT_TRUE(run_sql(db, "INSERT INTO t VALUES (1, 'abc')", &budget));
  // The single-row insert charged 91 bytes in total, so the two-row statement below cannot stay
  // under a 100-byte limit.
  EXPECT_EQ(budget.materialized_bytes, 24u + 32 + 35);
  EXPECT_EQ(budget.scanned_rows, 0u);  // the index probe found no candidate

  // A multi-row INSERT charges every row and every checked UNIQUE value before writing.
  QueryBudget rows_limit(QueryLimits{1, kMax, kMax, std::nullopt});
  // With two rows each carrying a checked UNIQUE value, the charge passes the one-row limit before
  // any write.
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (2, 'x'), (3, 'y')", &rows_limit)),
            "query resource limit exceeded: scanned more than 1 rows");
  QueryBudget bytes_limit(QueryLimits{kMax, 100, kMax, std::nullopt});
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (2, 'x'), (3, 'y')", &bytes_limit)),
            "query resource limit exceeded: materialized more than 100 bytes");
  // Both refused statements wrote nothing; only the first row remains.
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1), T("abc")}}));
}

}  // namespace
}  // namespace zq
