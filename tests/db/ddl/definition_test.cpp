/*
 * Checks table and index definition. Most cases run SQL through the session helpers, and the rest
 * call create_table, create_index and drop_table directly. The cases cover CREATE TABLE results
 * and refusals, CHECK limits over a whole table, CREATE INDEX and CREATE UNIQUE INDEX over every
 * stored version (ended versions included), the query budget charged while indexing, and DROP
 * TABLE taking the table's retrieval indexes with it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/ddl/create_index.h"
#include "db/ddl/create_table.h"
#include "db/ddl/drop_table.h"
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
using testing::where;

// Used in QueryLimits as a limit that these small tables cannot reach.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Lists the columns that have an index, in the iteration order of column_indexes.
std::vector<std::string> index_columns(const Database& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& [column, index] : db.tables.find(table)->second.column_indexes) {
    out.push_back(column);
  }
  return out;
}

// "x = first AND ... AND x = last - 1" as a balanced tree.
std::string balanced_conjunction(int first, int last) {
  // One-value range: a single leaf. Wider ranges split at the midpoint into two parenthesized
  // halves.
  if (last - first == 1) return "x = " + std::to_string(first);
  const int middle = (first + last) / 2;
  return "(" + balanced_conjunction(first, middle) + ") AND (" +
         balanced_conjunction(middle, last) + ")";
}

TEST(CreateTable, NewTableStartsEmptyWithAnIndexPerUniqueColumn) {
  Database db = open_memory();
  // PRIMARY KEY makes id both unique and NOT NULL, and each unique column gets an index.
  must_run(db, "CREATE TABLE t (id INT PRIMARY KEY, code UNIQUE, a NOT NULL DEFAULT 1, b)");
  const Table& t = db.tables.find("t")->second;
  EXPECT_EQ(t.columns, (std::vector<std::string>{"id", "code", "a", "b"}));
  EXPECT_EQ(t.unique_columns, (std::set<std::string>{"code", "id"}));
  EXPECT_EQ(t.not_null_columns, (std::set<std::string>{"a", "id"}));
  EXPECT_EQ(t.defaults, (std::map<std::string, Value>{{"a", I(1)}}));
  EXPECT_EQ(index_columns(db, "t"), (std::vector<std::string>{"code", "id"}));
  EXPECT_FALSE(t.first_page.has_value());
  EXPECT_EQ(t.row_versions, 0u);
  must_run(db, "CREATE TABLE plain (a, A)");  // names are case-sensitive
  EXPECT_EQ(index_columns(db, "plain"), (std::vector<std::string>{}));
}

TEST(CreateTable, ExistingNamesAndBrokenSchemasAreRefused) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a)");
  struct Case {
    const char* sql;
    const char* error;
  };
  // The existing-name check runs before schema checks, so a broken CHECK on t still reports that t
  // exists. Duplicate column names are caught by the parser, which reports the position.
  const Case cases[] = {
      {"CREATE TABLE t (b)", "schema error: table `t` already exists"},
      {"CREATE TABLE t (b CHECK (b > 1))", "schema error: table `t` already exists"},
      {"CREATE TABLE u (a CHECK (z > 0))",
       "schema error: invalid schema for table `u`: CHECK references unknown column `z`"},
      {"CREATE TABLE u (a, CHECK (u.a > 0))",
       "schema error: invalid schema for table `u`: CHECK references unknown column `u.a`"},
      {"CREATE TABLE u (a, a)",
       "query parse error: duplicate column declaration `a` (line 1, column 20)\n  CREATE TABLE u "
       "(a, a)\n                     ^"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(run_sql(db, c.sql)), c.error) << c.sql;
    // No refused statement adds a table.
    EXPECT_EQ(db.tables.size(), 1u) << c.sql;
  }
  // IF NOT EXISTS does not look at the column list of the table that exists.
  must_run(db, "CREATE TABLE IF NOT EXISTS t (x, y)");
  must_run(db, "CREATE TABLE IF NOT EXISTS t (x CHECK (x > 0))");
  EXPECT_EQ(db.tables.find("t")->second.columns, (std::vector<std::string>{"a"}));

  // The CHECK limits of a whole table, beyond what one statement can spell.
  std::vector<Predicate> checks;
  checks.push_back(where(balanced_conjunction(0, 100)));  // 199 nodes, 8 levels
  EXPECT_TRUE(create_table(db, "ok", std::vector<std::string>{"x"}, {}, {}, {}, checks));
  // Two copies make 398 nodes, beyond the 256 allowed across one table's checks.
  checks.push_back(checks.front());
  EXPECT_EQ(error_text(create_table(db, "over", std::vector<std::string>{"x"}, {}, {}, {}, checks)),
            "schema error: invalid schema for table `over`: CHECK expression exceeds the "
            "32-level/256-node limit");
}

TEST(CreateIndex, IndexesEveryStoredVersionAndRebuildsOnRepeat) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a, b)");
  must_mutate(db, "INSERT INTO t VALUES (1, 'x')");
  must_mutate(db, "INSERT INTO t VALUES (NULL, 'y')");
  must_mutate(db, "INSERT INTO t VALUES (1.0, 'z')");
  must_mutate(db, "DELETE FROM t WHERE b = 'y'");
  must_run(db, "CREATE INDEX ON t (a)");
  // The deleted 'y' row is still stored, so its NULL is indexed.
  const ColumnIndex& index = db.tables.find("t")->second.column_indexes.find("a")->second;
  EXPECT_EQ(index.pair_count(), 3u);  // the ended version and its NULL included
  // Three distinct keys are kept: 1, 1.0 and NULL. The lookup for a = 1 still matches both 1 and
  // 1.0.
  EXPECT_EQ(index.entries().size(), 3u);
  EXPECT_EQ(must_select(db, "SELECT b FROM t WHERE a = 1"), (Rows{{T("x")}, {T("z")}}));

  must_mutate(db, "INSERT INTO t VALUES (2, 'w')");
  must_run(db, "CREATE INDEX ON t (a)");
  // Repeating CREATE INDEX rebuilds from all four stored versions instead of keeping the old three
  // pairs.
  EXPECT_EQ(db.tables.find("t")->second.column_indexes.find("a")->second.pair_count(), 4u);
  EXPECT_EQ(error_text(run_sql(db, "CREATE INDEX ON t (zz)")), "schema error: no column `zz`");
  EXPECT_EQ(error_text(run_sql(db, "CREATE INDEX ON nope (a)")), "table not found: nope");
  EXPECT_EQ(error_text(run_sql(db, "CREATE UNIQUE INDEX ON nope (a)")), "table not found: nope");
}

TEST(CreateIndex, UniqueIndexRefusesSqlEqualValuesAndThenEnforcesThem) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a, b)");
  for (const char* row : {"(1, 'x')", "(NULL, 'y')", "(NULL, 'z')", "(2, 'w')", "(1.0, 'v')"}) {
    must_mutate(db, std::string("INSERT INTO t VALUES ") + row);
  }
  // 1 and 1.0 are equal in SQL and conflict, while the two NULLs do not.
  EXPECT_EQ(error_text(run_sql(db, "CREATE UNIQUE INDEX ON t (a)")),
            "schema error: cannot create unique index: duplicate value in `a`");
  EXPECT_EQ(error_text(run_sql(db, "CREATE UNIQUE INDEX ON t (zz)")),
            "schema error: no column `zz`");
  // A refused CREATE UNIQUE INDEX leaves neither an index nor a unique mark.
  EXPECT_TRUE(db.tables.find("t")->second.column_indexes.empty());
  EXPECT_TRUE(db.tables.find("t")->second.unique_columns.empty());

  // Once the 1.0 is deleted, the ended version no longer conflicts.
  must_mutate(db, "DELETE FROM t WHERE b = 'v'");
  must_run(db, "CREATE UNIQUE INDEX ON t (a)");
  EXPECT_EQ(db.tables.find("t")->second.unique_columns, (std::set<std::string>{"a"}));
  // 2.0 equals the stored 2, so the insert is refused, while a further NULL is allowed.
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (2.0, 'u')")),
            "schema error: duplicate value for unique column `a`");
  must_mutate(db, "INSERT INTO t VALUES (NULL, 'u')");
}

TEST(CreateIndex, BudgetChargesEveryStoredVersion) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a)");
  for (int i = 0; i < 4; ++i) must_mutate(db, "INSERT INTO t VALUES (" + std::to_string(i) + ")");
  must_mutate(db, "DELETE FROM t WHERE a = 0");
  // The first limit is the scanned-row count named in the later error.
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt});
  ASSERT_TRUE(create_index(db, "t", "a", &budget));
  // The deleted row's version is also scanned, giving 4 rows and 4 × 56 materialized bytes.
  EXPECT_EQ(budget.scanned_rows, 4u);
  EXPECT_EQ(budget.materialized_bytes, 4u * 56);
  QueryBudget short_by_one(QueryLimits{3, kMax, kMax, std::nullopt});
  // The existing index is removed so that the check below shows the failed build leaves none
  // behind.
  db.tables.find("t")->second.column_indexes.clear();
  // Four stored versions exceed the limit of 3, and the build is refused.
  EXPECT_EQ(error_text(create_index(db, "t", "a", &short_by_one)),
            "query resource limit exceeded: scanned more than 3 rows");
  EXPECT_TRUE(db.tables.find("t")->second.column_indexes.empty());
}

TEST(DropTable, RemovesTheTableAndItsRetrievalIndexes) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (a)");
  must_run(db, "CREATE TABLE u (a)");
  PersistentRetrievalIndex on_t;
  on_t.definition.name = "docs";
  on_t.definition.table = "t";
  PersistentRetrievalIndex on_u = on_t;
  on_u.definition.name = "other";
  on_u.definition.table = "u";
  // Each retrieval index names its table in its definition, which is how dropping t removes "docs"
  // and keeps "other".
  db.retrieval_indexes.emplace("docs", on_t);
  db.retrieval_indexes.emplace("other", on_u);
  ASSERT_TRUE(drop_table(db, "t"));
  EXPECT_FALSE(db.tables.contains("t"));
  EXPECT_EQ(db.retrieval_indexes.size(), 1u);
  EXPECT_TRUE(db.retrieval_indexes.contains("other"));
  EXPECT_EQ(error_text(drop_table(db, "t")), "table not found: t");

  // IF EXISTS turns the missing table into no error, whereas plain DROP TABLE reports it.
  must_run(db, "DROP TABLE IF EXISTS t");
  EXPECT_EQ(error_text(run_sql(db, "DROP TABLE t")), "table not found: t");
  db.retrieval_indexes.clear();
  must_run(db, "DROP TABLE u");
  EXPECT_TRUE(db.tables.empty());
}

}  // namespace
}  // namespace zq
