// Prepared statements through the public header: their argument checks, the placeholder count,
// refusal of text that does not parse with NULL placeholders, and a statement handle that
// belongs to no database.
#include <gtest/gtest.h>

#include <string>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

// The handle is checked before the SQL, so a call with both NULL reports the handle; each failing
// call returns NULL and leaves its own message for last_error.
TEST(PreparedStatements, ArgumentChecksComeInOrder) {
  Db db(zq_open_memory());
  EXPECT_EQ(zq_prepare(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), "zq_prepare: db handle is NULL");
  EXPECT_EQ(zq_prepare(db, nullptr), nullptr);
  EXPECT_EQ(last_error(), "zq_prepare: sql is NULL or not valid UTF-8");
  // Non-NULL SQL whose bytes are not valid UTF-8 gets the same message as NULL SQL, so the message
  // alone does not tell the two apart.
  EXPECT_EQ(zq_prepare(db, "SELECT * FROM t WHERE a = '\xed\xa0\x80'"), nullptr);
  EXPECT_EQ(last_error(), "zq_prepare: sql is NULL or not valid UTF-8");
  // A NULL statement answers a count of 0 and also sets an error, so 0 by itself does not show
  // whether the handle was bad.
  EXPECT_EQ(zq_stmt_parameter_count(nullptr), 0u);
  EXPECT_EQ(last_error(), "zq_stmt_parameter_count: statement handle is NULL");
}

TEST(PreparedStatements, CountsPlaceholdersOutsideQuotesAndOutlivesItsDatabase) {
  ZqDatabase* db = zq_open_memory();
  // The question mark inside the double-quoted identifier and the one inside the single-quoted
  // literal are not placeholders, which leaves the count of 2.
  ZqStatement* stmt = zq_prepare(db, "SELECT * FROM t WHERE a = ? AND \"b?\" = ? AND c = '?'");
  ASSERT_NE(stmt, nullptr) << last_error();
  zq_close(db);
  EXPECT_EQ(zq_stmt_parameter_count(stmt), 2u);
  EXPECT_EQ(last_error(), "<none>");
  zq_stmt_close(stmt);
}

TEST(PreparedStatements, TextThatDoesNotParseWithNullPlaceholdersIsRefused) {
  Db db(zq_open_memory());
  // Preparation checks the text with NULL in each placeholder's place; LIMIT NULL does not parse,
  // so the error quotes that substituted text with a caret under column 23.
  EXPECT_EQ(zq_prepare(db, "SELECT * FROM t LIMIT ?"), nullptr);
  EXPECT_EQ(last_error(),
            "query parse error: LIMIT expects a non-negative integer, found Word(\"NULL\") "
            "(line 1, column 23)\n  SELECT * FROM t LIMIT NULL\n                        ^");
}

TEST(PreparedStatements, CloseIgnoresNullAndKeepsTheLastError) {
  ASSERT_EQ(zq_stmt_parameter_count(nullptr), 0u);
  zq_stmt_close(nullptr);
  Db db(zq_open_memory());
  ZqStatement* stmt = zq_prepare(db, "SELECT * FROM t");
  ASSERT_NE(stmt, nullptr);
  // This failure sets the error; the successful close that follows leaves it as it is, so the
  // message still names zq_prepare.
  ASSERT_EQ(zq_prepare(nullptr, "SELECT * FROM t"), nullptr);
  zq_stmt_close(stmt);
  EXPECT_EQ(last_error(), "zq_prepare: db handle is NULL");
}

}  // namespace
}  // namespace zq_ffi_test
