// Argument checks of the exports: NULL handles and texts, and texts that are not UTF-8, are
// refused with the export's message; good arguments leave LastError alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ffi_frame/arg_checks.h"
#include "ffi_frame/last_error.h"

namespace zq {
namespace {

TEST(ArgChecks, TextMustBeValidUtf8UpToItsNul) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"SELECT 1", true},
      {"", true},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", true},  // two- and four-byte sequences
      {nullptr, false},
      {"\xff", false},              // never a UTF-8 byte
      {"abc\xc3", false},           // sequence cut by the NUL
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"ok\0\xff", true},           // read only up to the NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "<NULL>" : c.text);
    EXPECT_EQ(utf8_arg(c.text).has_value(), c.accepted);
    clear_last_error();
    std::string_view out = "untouched";
    EXPECT_EQ(check_text(c.text, "zq_query: sql is NULL or not valid UTF-8", out), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(last_error_text(), nullptr);
      EXPECT_EQ(out, std::string_view(c.text));
    } else {
      ASSERT_NE(last_error_text(), nullptr);
      EXPECT_STREQ(last_error_text(), "zq_query: sql is NULL or not valid UTF-8");
      EXPECT_EQ(out, "untouched");
    }
  }
  clear_last_error();
}

TEST(ArgChecks, HandlesAreCheckedForNullOnly) {
  int object = 0;
  clear_last_error();
  EXPECT_TRUE(check_handle(&object, "zq_stmt_execute: statement handle is NULL"));
  EXPECT_EQ(last_error_text(), nullptr);
  EXPECT_FALSE(check_handle(nullptr, "zq_stmt_execute: statement handle is NULL"));
  EXPECT_STREQ(last_error_text(), "zq_stmt_execute: statement handle is NULL");

  clear_last_error();
  EXPECT_TRUE(check_db_handle(&object, "zq_begin_transaction"));
  EXPECT_EQ(last_error_text(), nullptr);
  EXPECT_FALSE(check_db_handle(nullptr, "zq_begin_transaction"));
  EXPECT_STREQ(last_error_text(), "zq_begin_transaction: db handle is NULL");
  clear_last_error();
}

}  // namespace
}  // namespace zq
