// import_sql_dump: statements run, skipped or failed are all reported in dump order, the import
// never stops early, and a dump that cannot be split runs nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/statement_api/dump_import.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::D;
using testing::I;
using testing::must_mutate;
using testing::must_select;
using testing::N;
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
  // Only CREATE and the two INSERTs count as executed. Each skipped statement is reported as its
  // reason followed by its text, without the semicolon.
  EXPECT_EQ(report.executed, 3u);
  EXPECT_EQ(report.skipped, (Texts{"pragma not supported: PRAGMA foreign_keys=OFF",
                                   "transactions not supported: BEGIN TRANSACTION",
                                   "transactions not supported: COMMIT"}));
  EXPECT_EQ(report.errors, Texts{});
  // The doubled quote in 'it''s' imports as a single quote.
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(1), T("one")}, {I(2), T("it's")}}));
}

TEST(DumpImport, UnsplittableDumpRunsNothing) {
  Database db = open_memory();
  const SqlDumpReport report =
      import_sql_dump(db, "CREATE TABLE t (a);\nINSERT INTO t VALUES ('never closed);\n");
  // The dump is split before anything runs, so one unclosed quote leaves a single error and no
  // executed statements.
  EXPECT_EQ(report,
            (SqlDumpReport{0, {}, {"unterminated SQL quote or trigger; no statements imported"}}));
  // The CREATE before the bad quote did not run either.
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
  // The parse error starts with its category and ends with a caret line and a preview of the
  // statement text.
  EXPECT_EQ(parse.rfind("query parse error: ", 0), 0u) << parse;
  // In the preview, runs of spaces, tabs and newlines collapse to one space and the text is cut to
  // 60 characters, ending at "mor", followed by "...".
  const std::string preview =
      "  ^: INSERT INTO t VALUES (1) garbage after the statement and mor...";
  ASSERT_GE(parse.size(), preview.size());
  EXPECT_EQ(parse.substr(parse.size() - preview.size()), preview);
  // Errors raised at run time are reported as the error text, a colon, then the statement.
  EXPECT_EQ(report.errors[1], "table not found: missing: INSERT INTO missing VALUES (1)");
  // Only the last INSERT ran: the first failed to parse and the second named a missing table, and
  // neither stopped the import.
  EXPECT_EQ(must_select(db, "SELECT * FROM t"), (Rows{{I(2)}}));
}

TEST(DumpImport, BlankStatementsLeaveNoTrace) {
  Database db = open_memory();
  // Whitespace-only statements, U+3000 included, are counted nowhere, so the report equals an
  // empty one.
  EXPECT_EQ(import_sql_dump(db, " ;\n;\t\u3000; \n"), SqlDumpReport{});
  EXPECT_EQ(import_sql_dump(db, ""), SqlDumpReport{});
}

// A dump written by `sqlite3 .dump` prints each REAL with all its binary digits (1.98 as
// 1.9799999999999999822); imported, every value, the sum and the extremes are the source's.
TEST(DumpImport, RealValuesOfARealDumpImportAsTheSourceHeldThem) {
  // The fixture is found under ZQ_SOURCE_DIR, or under the current directory when that variable is
  // unset.
  const char* root = std::getenv("ZQ_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/migrate/fixtures/sqlite_real_dump.sql",
                   std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream dump;
  dump << in.rdbuf();

  Database db = open_memory();
  const SqlDumpReport report = import_sql_dump(db, dump.str());
  EXPECT_EQ(report.errors, Texts{});
  EXPECT_EQ(report.executed, 14u);
  EXPECT_EQ(must_select(db, "SELECT SUM(total), MIN(total), MAX(total) FROM invoice"),
            (Rows{{D(1234485485000), D(-146750000), D(1234567890000)}}));
  // The dumped 1.9799999999999999822 imports as 1.98 (1980000 millionths), so import rounds to six
  // decimal places.
  EXPECT_EQ(must_select(db, "SELECT total, note FROM invoice WHERE id <= 2"),
            (Rows{{D(1980000), T("x1.9799999999999999822")}, {D(3960000), N()}}));
  EXPECT_EQ(must_select(db, "SELECT total, note FROM invoice WHERE id = 13"),
            (Rows{{D(1000000), T("carry")}}));

  // Statements run directly keep the tokenizer's cut to six digits.
  EXPECT_EQ(must_mutate(db, "INSERT INTO invoice VALUES (14, 1.9799999999999999822, NULL)"), 1u);
  // The same literal run directly gives 1979999 millionths: the tokenizer cuts the digits after
  // the sixth, unlike import's rounding to 1980000.
  EXPECT_EQ(must_select(db, "SELECT total FROM invoice WHERE id = 14"), (Rows{{D(1979999)}}));
}

}  // namespace
}  // namespace zq
