/*
 * Checks the workspace format gate. check_workspace_format_version takes manifests parsed from
 * small JSON texts and either accepts them or names the reason it refuses them.
 * compute_table_format_version derives the lowest format version that a set of tables needs. The
 * gate cases form a table of head members, table members and the expected message, with "<ok>"
 * standing for acceptance.
 */
#include "db/catalog/format_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

Manifest manifest_from(const std::string& text) {
  auto m = read_manifest_json(text);
  // Throwing makes a fixture text that fails to parse abort the test, instead of passing through
  // as a gate result.
  if (!m) throw std::runtime_error(m.error().to_string());
  return std::move(*m);
}

// A manifest whose only table has `table_members` added to its record.
std::string with_table(const std::string& head, const std::string& table_members) {
  // Supplies the members the reader requires (clock, page_count, tables with one table carrying
  // row_versions, and cas_hashes) around the given head and table members.
  return "{" + head + R"(,"clock":0,"page_count":0,"tables":[{"name":"t","columns":["a"],)" +
         R"("row_versions":0)" + table_members + R"(}],"cas_hashes":[]})";
}

TEST(FormatGate, RefusesWhatThisBuildCannotReadOrWhatUnderstatesItsFeatures) {
  struct Case {
    std::string head;
    std::string table;
    std::string expected;
  };
  const std::string unsupported = "data corruption: unsupported workspace format version ";
  const std::string marker = "data corruption: format-8 logging marker/sequence anchor mismatch";
  // A missing format_version reads as 0. The format-8 marker check runs before the version cap: 9
  // alone reports the marker mismatch, and only 9 with logged_workspace false reaches the
  // unsupported message. At version 8, commit_sequence is accepted only with logged_workspace
  // true. Each feature sets a minimum version: commit_sequence needs 7, compaction_cursor 5,
  // defaults 4, not_null_columns 3, and binary_indexes or index_region 2. Plain indexes are
  // accepted at version 1.
  const std::vector<Case> cases = {
      {R"("format_version":1)", "", "<ok>"},
      {R"("format_version":0)", "", unsupported + "0; this build reads up to 8"},
      {R"("clock_only":0)", "", unsupported + "0; this build reads up to 8"},
      {R"("format_version":9)", "", marker},
      {R"("format_version":9,"logged_workspace":false)", "",
       unsupported + "9; this build reads up to 8"},
      {R"("format_version":8,"commit_sequence":1,"logged_workspace":false)", "", marker},
      {R"("format_version":8,"commit_sequence":1,"logged_workspace":true)", "", "<ok>"},
      {R"("format_version":8,"logged_workspace":false)", "", "<ok>"},
      {R"("format_version":8)", "", marker},
      {R"("format_version":7,"commit_sequence":0)", "", "<ok>"},
      {R"("format_version":6,"commit_sequence":0)", "",
       "data corruption: workspace format version 6 understates persisted features that require "
       "version 7"},
      {R"("format_version":2)", R"(,"not_null_columns":["a"])",
       "data corruption: workspace format version 2 understates persisted features that require "
       "version 3"},
      {R"("format_version":3)", R"(,"defaults":{"a":"Null"})",
       "data corruption: workspace format version 3 understates persisted features that require "
       "version 4"},
      {R"("format_version":4)", R"(,"compaction_cursor":0)",
       "data corruption: workspace format version 4 understates persisted features that require "
       "version 5"},
      {R"("format_version":1)", R"(,"binary_indexes":[{"column":"a","offset":0,"len":4}])",
       "data corruption: workspace format version 1 understates persisted features that require "
       "version 2"},
      {R"("format_version":1)", R"(,"indexed_columns":["a"],"indexes":[{"column":"a","pairs":[]}])",
       "<ok>"},
      {R"("format_version":1,"index_region":[24,4])", "",
       "data corruption: workspace format version 1 understates persisted features that require "
       "version 2"},
  };
  for (const Case& c : cases) {
    const Manifest m = manifest_from(with_table(c.head, c.table));
    // Streaming the head and table members makes a failing case identify itself.
    EXPECT_EQ(error_text(check_workspace_format_version(m)), c.expected) << c.head << c.table;
  }
}

TEST(FormatGate, TableVersionCountsIndexesSchemasAndColdPages) {
  TableMap tables;
  // With no tables, the result is the floor passed in.
  EXPECT_EQ(compute_table_format_version(tables, 1), 1);
  tables["t"].columns = {"a"};
  tables["t"].column_indexes["a"];
  // An index on any column raises the result to 2. A higher floor such as 6 wins over that.
  EXPECT_EQ(compute_table_format_version(tables, 1), 2);
  EXPECT_EQ(compute_table_format_version(tables, 6), 6);
  tables["u"].not_null_columns = {"a"};
  // The result is the highest need across all tables: NOT NULL gives 3, a CHECK gives 4 and cold
  // pages give 5.
  EXPECT_EQ(compute_table_format_version(tables, 1), 3);
  tables["u"].checks.push_back(Predicate{Predicate::IsNull{"a", true}});
  EXPECT_EQ(compute_table_format_version(tables, 1), 4);
  tables["u"].cold_pages = 1;
  EXPECT_EQ(compute_table_format_version(tables, 1), 5);
}

}  // namespace
}  // namespace zq
