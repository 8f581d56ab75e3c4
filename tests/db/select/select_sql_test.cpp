// SELECT, joins and EXPLAIN end to end: tables made by CREATE TABLE and CREATE INDEX, rows by
// INSERT, UPDATE and DELETE, everything run through execute_statement.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "db/open/open.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::D;
using testing::I;
using testing::must_run;
using testing::must_select;
using testing::N;
using testing::Rows;
using testing::T;

// std::get throws if the statement did not give rows.
std::vector<std::string> columns_of(Database& db, const std::string& sql) {
  const QueryResult result = must_run(db, sql);
  return std::get<RowsResult>(result).columns;
}

TEST(SelectSql, HistoricalReadsAndEveryPathOverWrittenRows) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE item (id, price, tag)");
  must_run(db, "CREATE INDEX ON item (price)");
  must_run(db, "INSERT INTO item VALUES (1, 10, 'a')");    // stamp 1
  must_run(db, "INSERT INTO item VALUES (2, 2.5, 'b')");   // stamp 2
  must_run(db, "INSERT INTO item VALUES (3, NULL, 'a')");  // stamp 3
  must_run(db, "INSERT INTO item VALUES (4, 7, 'c')");     // stamp 4
  // A new version of row 1: the old one ended at stamp 5, the new one written at 6.
  EXPECT_EQ(testing::must_mutate(db, "DELETE FROM item WHERE id = 1"), 1u);
  must_run(db, "INSERT INTO item VALUES (1, 1, 'a')");
  EXPECT_EQ(testing::must_mutate(db, "DELETE FROM item WHERE tag = 'c'"), 1u);
  const uint64_t now = db.clock;

  // Now the live rows are 2, 3 and the new 1, since tag c was deleted.
  EXPECT_EQ(must_select(db, "SELECT COUNT(*) FROM item"), (Rows{{I(3)}}));
  // At stamp 4 all four original rows are live, so the count is 4 rather than 3.
  EXPECT_EQ(must_select(db, "SELECT COUNT(*) FROM item BEFORE 4"), (Rows{{I(4)}}));
  // The NULL price of row 3 sorts before the new row 1's price of 1.
  EXPECT_EQ(must_select(db, "SELECT id FROM item ORDER BY price LIMIT 2"), (Rows{{I(3)}, {I(1)}}));
  EXPECT_EQ(must_select(db, "SELECT id, price FROM item BEFORE 4 ORDER BY price DESC LIMIT 2"),
            (Rows{{I(2), D(2500000)}, {I(1), I(10)}}));
  // Row 3's NULL price adds nothing and row 1's old price of 10 has ended, so tag a sums to 1. Tag
  // c has no live rows.
  EXPECT_EQ(must_select(db, "SELECT tag, SUM(price) AS s FROM item GROUP BY tag"),
            (Rows{{T("a"), I(1)}, {T("b"), D(2500000)}}));
  // WHERE price > 0 drops the NULL row, so tag a averages only the old row 1 price of 10. Tag c is
  // still present at stamp 4.
  EXPECT_EQ(must_select(db,
                        "SELECT tag, AVG(price) FROM item WHERE price > 0 GROUP BY tag "
                        "HAVING COUNT(*) >= 1 BEFORE 4"),
            (Rows{{T("a"), D(10000000)}, {T("b"), D(2500000)}, {T("c"), D(7000000)}}));
  EXPECT_EQ(must_select(db, "SELECT id FROM item WHERE price >= 2 ORDER BY id"), (Rows{{I(2)}}));
  EXPECT_EQ(columns_of(db, "SELECT COUNT(*) AS n FROM item"), (std::vector<std::string>{"n"}));

  // Each plan row is (step, operation, detail). Step 0 is the snapshot at the current clock. The
  // ordered index scan stops after LIMIT's two rows.
  const Rows plan = must_select(db, "EXPLAIN SELECT * FROM item ORDER BY price LIMIT 2");
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0],
            (std::vector<Value>{I(0), T("snapshot"), T("transaction " + std::to_string(now))}));
  EXPECT_EQ(plan[1],
            (std::vector<Value>{I(1), T("ordered index scan"), T("item.price ASC; early stop 2")}));
}

TEST(SelectSql, JoinsOverIndexedAndPlainColumns) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE author (id, name)");
  must_run(db, "CREATE TABLE book (id, author_id, title)");
  must_run(db, "CREATE INDEX ON book (author_id)");
  // One row per INSERT: a multi-row INSERT runs in a transaction of its own.
  for (const char* values : {"1, 'ann'", "2, 'bo'", "3, 'cy'"}) {
    must_run(db, std::string("INSERT INTO author VALUES (") + values + ")");
  }
  // Book 11's author_id is the decimal 2.0 and still joins to author 2, so bo gets y. Book 13's
  // NULL matches no author.
  for (const char* values : {"10, 1, 'x'", "11, 2.0, 'y'", "12, 1, 'z'", "13, NULL, 'w'"}) {
    must_run(db, std::string("INSERT INTO book VALUES (") + values + ")");
  }

  // cy has no book, so the LEFT JOIN pads the title with NULL.
  const Rows left = {{T("ann"), T("x")}, {T("ann"), T("z")}, {T("bo"), T("y")}, {T("cy"), N()}};
  EXPECT_EQ(must_select(db,
                        "SELECT a.name, b.title FROM author AS a LEFT JOIN book AS b ON "
                        "b.author_id = a.id ORDER BY a.name, b.title"),
            left);
  // COUNT(book.id) gives 0 for cy because the padded book.id is NULL. The unqualified author_id
  // resolves to book.
  EXPECT_EQ(must_select(db,
                        "SELECT name, COUNT(book.id) AS n FROM author LEFT JOIN book ON "
                        "author.id = author_id GROUP BY name ORDER BY n DESC"),
            (Rows{{T("ann"), I(2)}, {T("bo"), I(1)}, {T("cy"), I(0)}}));

  const Rows plan = must_select(
      db,
      "EXPLAIN SELECT * FROM author JOIN book ON author.id = book.author_id WHERE author.id = 1");
  // Only the chosen plan rows are checked. The author.id = 1 condition becomes a source filter on
  // the author scan before the indexed join.
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan[1], (std::vector<Value>{I(1), T("table scan"), T("author AS author")}));
  EXPECT_EQ(plan[2][1], T("source filter"));
  EXPECT_EQ(plan[3][1], T("adaptive indexed inner join"));
}

}  // namespace
}  // namespace zq
