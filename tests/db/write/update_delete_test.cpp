/*
 * Checks UPDATE, DELETE and BEFORE reads on an in-memory database, judged by the rows read back,
 * the mutation counts and how far the database clock moves. The fixture gives each test a fresh
 * table with UNIQUE, NOT NULL, DEFAULT and CHECK rules and three seeded rows. A failing UPDATE
 * must leave the rows and the clock as they were. A successful UPDATE ends the matched versions
 * under one stamp, then takes one stamp per new version. A DELETE takes a single stamp whether it
 * matches none, one or two rows, and BEFORE n reads the versions that were live at stamp n.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/open/open.h"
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

class UpdateDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only id is UNIQUE, only name refuses NULL, and only qty has a default (3) and a CHECK. note
    // has no rule, so any value, NULL included, may be written to it.
    must_run(db_, "CREATE TABLE t (id UNIQUE, name NOT NULL, qty DEFAULT 3 CHECK (qty > 0), note)");
    // One statement per row, so setup leaves the clock at 3. Each row's qty equals its id, which
    // lets later cases pick no row, one row or two rows (qty > 100, id = 1, id > 1).
    for (const char* row : {"(1, 'a', 1, NULL)", "(2, 'b', 2, NULL)", "(3, 'c', 3, NULL)"}) {
      must_mutate(db_, std::string("INSERT INTO t VALUES ") + row);
    }
  }

  Rows all() { return must_select(db_, "SELECT * FROM t"); }

  // A default member initializer: gtest builds a fresh fixture for each test, so each test starts
  // from its own empty database before SetUp runs.
  Database db_ = open_memory();
};

TEST_F(UpdateDelete, UpdateChecksEveryRuleBeforeWriting) {
  // A null error means the statement must succeed and change no row.
  struct Case {
    const char* sql;
    const char* error;
  };
  // name has no default, so SET name = DEFAULT writes NULL and hits NOT NULL. 2.0 counts as equal
  // to the stored Int 2. The last case's WHERE matches no row.
  const Case cases[] = {
      {"UPDATE nope SET a = 1 WHERE a = 1", "table not found: nope"},
      {"UPDATE t SET zz = 1 WHERE id = 1", "schema error: no column `zz`"},
      {"UPDATE t SET id = 1 WHERE zz = 1", "schema error: no column `zz`"},
      {"UPDATE t SET name = NULL WHERE id = 1", "schema error: column `name` may not be NULL"},
      {"UPDATE t SET name = DEFAULT WHERE id = 1", "schema error: column `name` may not be NULL"},
      {"UPDATE t SET id = 2 WHERE id = 1", "schema error: duplicate value for unique column `id`"},
      {"UPDATE t SET id = 2.0 WHERE id = 1",
       "schema error: duplicate value for unique column `id`"},
      // Two rows may never receive one non-NULL value of a UNIQUE column.
      {"UPDATE t SET id = 9 WHERE id > 1", "schema error: duplicate value for unique column `id`"},
      {"UPDATE t SET qty = 0 WHERE id = 2", "schema error: CHECK constraint 1 failed on table `t`"},
      {"UPDATE t SET note = '0123456789abcd' WHERE id = 3 AND qty > 100", nullptr},
  };
  const Rows before = all();
  const uint64_t clock = db_.clock;
  // Every case is compared with the same snapshot and clock, so any write or stamp taken by a
  // failed or empty UPDATE shows at once.
  for (const Case& c : cases) {
    if (c.error) {
      EXPECT_EQ(error_text(run_sql(db_, c.sql)), c.error) << c.sql;
    } else {
      EXPECT_EQ(must_mutate(db_, c.sql), 0u) << c.sql;
    }
    EXPECT_EQ(all(), before) << c.sql;
    EXPECT_EQ(db_.clock, clock) << c.sql;
  }
  // The missing table is reported even when the assignment is DEFAULT, which has no schema to be
  // resolved against.
  EXPECT_EQ(error_text(run_sql(db_, "UPDATE nope SET a = DEFAULT WHERE a = 1")),
            "table not found: nope");
}

// Rules are judged only for rows the WHERE clause matches. No row matches here, so the NULL name
// and the second id of 2 are never checked, and the count is 0.
TEST_F(UpdateDelete, UpdateMatchingNothingIgnoresTheRulesItWouldBreak) {
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET name = NULL WHERE id = 7"), 0u);
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET id = 2 WHERE id > 5"), 0u);
}

TEST_F(UpdateDelete, UpdateWritesNewVersionsAfterEndingTheOldOnes) {
  const uint64_t clock = db_.clock;  // 3
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET note = 'n' WHERE id >= 2"), 2u);
  // Trace: the clock is 3, stamp 4 ends the versions of ids 2 and 3, and stamps 5 and 6 create
  // their new versions.
  EXPECT_EQ(db_.clock, clock + 3);  // one stamp ends both, one per new version
  EXPECT_EQ(all(), (Rows{{I(1), T("a"), I(1), N()},
                         {I(2), T("b"), I(2), T("n")},
                         {I(3), T("c"), I(3), T("n")}}));
  // The versions the UPDATE left stay readable before its stamps.
  EXPECT_EQ(must_select(db_, "SELECT note FROM t WHERE id = 2 BEFORE 3"), (Rows{{N()}}));
  // At 4 the old versions are already ended and neither new version exists yet, so nothing is
  // visible.
  EXPECT_EQ(must_select(db_, "SELECT note FROM t WHERE id >= 2 BEFORE 4"), (Rows{}));
  // Stamp 5 created the first new version, so one row shows; at 6 both are visible.
  EXPECT_EQ(must_select(db_, "SELECT note FROM t WHERE id >= 2 BEFORE 5"), (Rows{{T("n")}}));
  EXPECT_EQ(must_select(db_, "SELECT note FROM t WHERE id >= 2 BEFORE 6"),
            (Rows{{T("n")}, {T("n")}}));

  // UNIQUE: the value the one matched row already holds, or NULL for several rows.
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET id = 2.0 WHERE name = 'b'"), 1u);
  // NULL is exempt from UNIQUE, so ids 1 and 2 may both become NULL.
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET id = NULL WHERE id <= 2"), 2u);
  // DEFAULT takes qty's declared default of 3. The read that follows also shows that the NULL id
  // from the previous UPDATE was kept.
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET qty = DEFAULT WHERE name = 'a'"), 1u);
  EXPECT_EQ(must_select(db_, "SELECT id, qty FROM t WHERE name = 'a'"), (Rows{{N(), I(3)}}));
  // note has no default, so DEFAULT writes NULL, which note accepts.
  EXPECT_EQ(must_mutate(db_, "UPDATE t SET note = DEFAULT WHERE name = 'a'"), 1u);
  EXPECT_EQ(must_select(db_, "SELECT id FROM t WHERE name = 'b'"), (Rows{{N()}}));
}

// Unlike an UPDATE, a DELETE that matches nothing still takes one stamp.
TEST_F(UpdateDelete, DeleteEndsMatchedRowsAndAlwaysTakesAStamp) {
  const uint64_t clock = db_.clock;
  EXPECT_EQ(must_mutate(db_, "DELETE FROM t WHERE id = 7"), 0u);
  EXPECT_EQ(db_.clock, clock + 1);
  EXPECT_EQ(must_mutate(db_, "DELETE FROM t WHERE name = 'b'"), 1u);
  EXPECT_EQ(db_.clock, clock + 2);
  EXPECT_EQ(must_select(db_, "SELECT id FROM t"), (Rows{{I(1)}, {I(3)}}));
  EXPECT_EQ(error_text(run_sql(db_, "DELETE FROM nope WHERE a = 1")), "table not found: nope");
  EXPECT_EQ(error_text(run_sql(db_, "DELETE FROM t WHERE zz = 1")), "schema error: no column `zz`");
}

// Two rows are ended under a single stamp, and no implicit transaction is left open afterwards.
TEST_F(UpdateDelete, DeleteOfSeveralRowsIsOneStep) {
  const uint64_t clock = db_.clock;
  EXPECT_EQ(must_mutate(db_, "DELETE FROM t WHERE id >= 2"), 2u);
  EXPECT_EQ(db_.clock, clock + 1);
  EXPECT_EQ(must_select(db_, "SELECT id FROM t"), (Rows{{I(1)}}));
  EXPECT_FALSE(db_.transaction.is_open());
}

// BEFORE n reads the versions visible at n: created at or before n, not ended at or before n.
TEST(HistoricalReads, BeforeSeesTheVersionsOfItsSnapshot) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a)");
  must_mutate(db, "INSERT INTO t VALUES (1)");    // created 1
  must_mutate(db, "INSERT INTO t VALUES (2)");    // created 2
  must_mutate(db, "DELETE FROM t WHERE a = 1");   // ended 3
  must_mutate(db, "INSERT INTO t VALUES (3.5)");  // created 4
  struct Case {
    uint64_t before;
    Rows rows;
  };
  // At 0 no version exists yet. At 3 the version of 1, ended at 3, is gone. The largest signed
  // 64-bit value lies past every stamp and shows the current rows.
  const Case cases[] = {
      {0, {}},
      {1, {{I(1)}}},
      {2, {{I(1)}, {I(2)}}},
      {3, {{I(2)}}},
      {4, {{I(2)}, {D(3'500000)}}},
      {std::numeric_limits<int64_t>::max(), {{I(2)}, {D(3'500000)}}},
  };
  // Each snapshot is read three ways: a full scan, a filter that keeps every row, and COUNT(*),
  // which must equal the expected row count.
  for (const Case& c : cases) {
    const std::string n = std::to_string(c.before);
    EXPECT_EQ(must_select(db, "SELECT * FROM t BEFORE " + n), c.rows) << n;
    EXPECT_EQ(must_select(db, "SELECT a FROM t WHERE a > 0 BEFORE " + n), c.rows) << n;
    EXPECT_EQ(must_select(db, "SELECT COUNT(*) FROM t BEFORE " + n),
              (Rows{{I(static_cast<int64_t>(c.rows.size()))}}))
        << n;
  }
}

}  // namespace
}  // namespace zq
