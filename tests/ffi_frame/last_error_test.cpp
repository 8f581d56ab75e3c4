// The per-thread last-error slot: storing, NUL replacement, clearing and isolation between
// threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ffi_frame/last_error.h"

namespace zq {
namespace {

std::string current() {
  const char* text = last_error_text();
  return text == nullptr ? std::string("<none>") : std::string(text);
}

TEST(LastError, StoresReplacesAndClears) {
  clear_last_error();
  EXPECT_EQ(last_error_text(), nullptr);
  set_last_error(std::string("first failure"));
  EXPECT_EQ(current(), "first failure");
  set_last_error_text("zq_query: db handle is NULL");
  EXPECT_EQ(current(), "zq_query: db handle is NULL");
  // A DbError is stored as its kind prefix followed by its detail, and it replaces the earlier
  // text.
  set_last_error(DbError::table_not_found("users"));
  EXPECT_EQ(current(), "table not found: users");
  clear_last_error();
  EXPECT_EQ(last_error_text(), nullptr);
}

TEST(LastError, NulBytesBecomeQuestionMarksAndTheTextStaysWhole) {
  set_last_error(std::string("a\0b\0\0c", 6));
  const char* text = last_error_text();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a?b??c");
  set_last_error(DbError::query(std::string("bad \0 token", 11)));
  EXPECT_STREQ(last_error_text(), "query parse error: bad ? token");
  clear_last_error();
}

TEST(LastError, EmptyTextIsStoredAndDiffersFromNoText) {
  set_last_error(std::string());
  ASSERT_NE(last_error_text(), nullptr);
  EXPECT_STREQ(last_error_text(), "");
  clear_last_error();
}

TEST(LastError, EachThreadSeesOnlyItsOwnFailures) {
  set_last_error(std::string("failure on the main thread"));
  std::string seen_before;
  std::string seen_after;
  // Each thread has its own slot: the new thread starts with no text, and its own failure leaves
  // the main thread's text in place.
  std::thread other([&] {
    seen_before = current();
    set_last_error(std::string("failure on the other thread"));
    seen_after = current();
  });
  other.join();
  EXPECT_EQ(seen_before, "<none>");
  EXPECT_EQ(seen_after, "failure on the other thread");
  EXPECT_EQ(current(), "failure on the main thread");
  clear_last_error();
}

}  // namespace
}  // namespace zq
