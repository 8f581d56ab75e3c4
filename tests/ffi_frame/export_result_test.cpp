// Result texts and buffers handed to the caller, and engine outcomes turned into C values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ffi_frame/export_result.h"

namespace zq {
namespace {

// The copy keeps multi-byte UTF-8 as it is, and strlen matching the size shows that the terminator
// comes right after the bytes. An empty text still yields a non-NULL "", so NULL is left to mean
// failure.
TEST(ExportResult, ResultStringIsANulTerminatedCopyOfTheSameBytes) {
  std::string json = "{\"columns\":[\"a\"],\"rows\":[[\"caf\xc3\xa9\"]]}";
  char* out = return_result_string(json);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::strlen(out), json.size());
  EXPECT_EQ(std::string(out), json);
  release_result_string(out);

  char* empty = return_result_string(std::string());
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  release_result_string(empty);
}

TEST(ExportResult, TextWithInteriorNulIsRefused) {
  clear_last_error();
  // A C caller would see only the part before an interior NUL, so the whole result is refused with
  // NULL and an error text.
  EXPECT_EQ(return_result_string(std::string("ab\0cd", 5)), nullptr);
  ASSERT_NE(last_error_text(), nullptr);
  EXPECT_STREQ(last_error_text(), "result contained an interior NUL byte");
  clear_last_error();
}

// NULL is ignored whatever length comes with it.
TEST(ExportResult, ReleasingNothingDoesNothing) {
  release_result_string(nullptr);
  release_result_bytes(nullptr, 0);
  release_result_bytes(nullptr, 12);
  uint8_t not_ours = 0;
  release_result_bytes(&not_ours, 0);  // length 0: left alone
}

TEST(ExportResult, ResultBytesAreACopy) {
  std::vector<uint8_t> image = {'Z', 'Q', 'D', 'B', 0, 1, 255};
  // Bytes 0 and 255 come through unchanged; the caller passes the length back when releasing.
  uint8_t* out = return_result_bytes(image);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(out, image.data(), image.size()), 0);
  release_result_bytes(out, image.size());
}

// text_result and status_result turn a success into a string or 1 with no failure text, and a
// failure into NULL or 0 with the error's text. export_failure stores the text and returns
// whatever failure value it is given.
TEST(ExportResult, OutcomesBecomeCValuesAndFailureTexts) {
  clear_last_error();
  char* text = text_result(Result<std::string>(std::string("{\"done\":true}")));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "{\"done\":true}");
  release_result_string(text);
  EXPECT_EQ(last_error_text(), nullptr);

  EXPECT_EQ(text_result(fail(DbError::table_not_found("t"))), nullptr);
  EXPECT_STREQ(last_error_text(), "table not found: t");

  EXPECT_EQ(status_result(ok()), 1);
  EXPECT_EQ(status_result(fail(DbError::read_only())), 0);
  EXPECT_STREQ(last_error_text(),
               "database is read-only (production mode); mutations are not permitted");

  EXPECT_EQ(export_failure<uint64_t>(DbError::transaction("no transaction is active"), 0), 0u);
  EXPECT_STREQ(last_error_text(), "transaction error: no transaction is active");
  clear_last_error();
}

}  // namespace
}  // namespace zq
