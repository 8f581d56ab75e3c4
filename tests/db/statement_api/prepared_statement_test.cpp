// prepare_statement: the text is kept unchanged with its placeholder count when it parses with
// NULL in every placeholder, and refused with the parser's message when it does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/statement_api/prepared_statement.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// The stored text is compared byte for byte, trailing semicolon included. A ? inside single,
// double or backtick quotes is not counted: the third case has three question marks but only one
// placeholder.
TEST(PrepareStatement, KeepsTheTextAndCountsPlaceholdersOutsideQuotes) {
  struct Case {
    std::string sql;
    uint64_t count;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a = ?", 1},
      {"INSERT INTO t VALUES (?, ?, 'x?')", 2},
      {"SELECT * FROM t WHERE \"a?\" = ? AND `b?` = '?'", 1},
      {"SELECT * FROM t", 0},
      {"UPDATE t SET a = ? WHERE b = ?;", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Result<PreparedStatement> prepared = prepare_statement(c.sql);
    ASSERT_TRUE(prepared) << error_text(prepared);
    EXPECT_EQ(prepared->sql, c.sql);
    EXPECT_EQ(prepared->parameter_count, c.count);
  }
}

TEST(PrepareStatement, RefusesTextThatDoesNotParseWithNullPlaceholders) {
  // The message quotes the statement with NULL put in the placeholder's place, and the caret marks
  // column 23 of that rewritten line.
  EXPECT_EQ(error_text(prepare_statement("SELECT * FROM t LIMIT ?")),
            "query parse error: LIMIT expects a non-negative integer, found Word(\"NULL\") "
            "(line 1, column 23)\n  SELECT * FROM t LIMIT NULL\n                        ^");
  for (const char* sql : {"SELECT * FROM t LIMIT ?", "SELECT * FROM t WHERE a = ? ORDER",
                          "SELEC * FROM t WHERE a = ?", "SELECT * FROM t BEFORE ?"}) {
    SCOPED_TRACE(sql);
    Result<PreparedStatement> prepared = prepare_statement(sql);
    ASSERT_FALSE(prepared);
    // Only the prefix is checked, because the details of these other parse messages are not fixed
    // by this test.
    EXPECT_EQ(error_text(prepared).rfind("query parse error: ", 0), 0u) << error_text(prepared);
  }
}

}  // namespace
}  // namespace zq
