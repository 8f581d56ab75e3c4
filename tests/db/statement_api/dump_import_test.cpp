// import_sql_dump: statements run, skipped or failed are all reported in dump order, the import
// never stops early, and a dump that cannot be split runs nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open.h"
#include "db/statement_api/dump_import.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::I;
using testing::must_select;
using testing::Rows;
using testing::T;

using Texts = std::vector<std::string>;

TEST(DumpImport, ReportsExecutedAndSkippedStatementsWithTheirPreviews) {
  Database db = open_memory();
  const SqlDumpReport report = import_sql_dump(db,
                                               "PRAGMA foreign_keys=OFF;\n"
                                               "BEGIN TRANSACTION;\n"
                                               "CREATE TABLE t (a INTEGER, b TEXT);\n"
                                               "INSERT INTO t VALUES(1,'one');\n"
                                               "INSERT INTO t VALUES(2,'it''s');\n"
                                               "COMMIT;\n");
  EXPECT_EQ(report.executed, 3u);
  EXPECT_EQ(report.skipped, (Texts{"pragma not supported: PRAGMA foreign_keys=OFF",
                                   "transactions not supported: BEGIN TRANSACTION",
                                   "transactions not supported: COMMIT"}));
  EXPECT_EQ(report.errors, Texts{});
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1), T("one")}, {I(2), T("it's")}}));
}

TEST(DumpImport, UnsplittableDumpRunsNothing) {
  Database db = open_memory();
  const SqlDumpReport report =
      import_sql_dump(db, "CREATE TABLE t (a);\nINSERT INTO t VALUES ('never closed);\n");
  EXPECT_EQ(report,
            (SqlDumpReport{0, {}, {"unterminated SQL quote or trigger; no statements imported"}}));
  EXPECT_TRUE(db.tables.empty());
}

TEST(DumpImport, FailedStatementsAreReportedAndTheNextOnesStillRun) {
  Database db = open_memory();
  const SqlDumpReport report = import_sql_dump(
      db,
      "CREATE TABLE t (a);\n"
      "INSERT INTO t VALUES (1) garbage   after\n\t the   statement and more words here;\n"
      "INSERT INTO missing VALUES (1);\n"
      "INSERT INTO t VALUES (2);\n");
  EXPECT_EQ(report.executed, 2u);
  EXPECT_EQ(report.skipped, Texts{});
  ASSERT_EQ(report.errors.size(), 2u);
  const std::string& parse = report.errors[0];
  EXPECT_EQ(parse.rfind("query parse error: ", 0), 0u) << parse;
  const std::string preview =
      "  ^: INSERT INTO t VALUES (1) garbage after the statement and mor...";
  ASSERT_GE(parse.size(), preview.size());
  EXPECT_EQ(parse.substr(parse.size() - preview.size()), preview);
  EXPECT_EQ(report.errors[1], "table not found: missing: INSERT INTO missing VALUES (1)");
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(2)}}));
}

TEST(DumpImport, BlankStatementsLeaveNoTrace) {
  Database db = open_memory();
  EXPECT_EQ(import_sql_dump(db, " ;\n;\t\u3000; \n"), SqlDumpReport{});
  EXPECT_EQ(import_sql_dump(db, ""), SqlDumpReport{});
}

}  // namespace
}  // namespace zq
