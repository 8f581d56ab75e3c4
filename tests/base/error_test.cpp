/*
 * Pins the display and debug texts of DbError: one case per kind in kind order, then the
 * hexadecimal page type, operating-system errors, manifest errors without a position, and the
 * joining of an operation failure with a failed rollback.
 */
#include <gtest/gtest.h>

#include "base/error.h"

namespace zq {
namespace {

TEST(DbError, DisplayTextsOfEveryKind) {
  struct Case {
    DbError error;
    const char* text;
  };
  const Case cases[] = {
      {DbError::io("disk on fire"), "i/o error: disk on fire"},
      {DbError::signature_mismatch({0x0A, 0x1B, 0x2C, 0x3D}, {0, 0, 0, 0}),
       "invalid signature: expected magic [0A, 1B, 2C, 3D], found [00, 00, 00, 00]"},
      {DbError::corruption("record: x"), "data corruption: record: x"},
      {DbError::page_fault(7), "page fault: page 7 is not resident"},
      {DbError::buffer_too_small(10, 4), "buffer too small: needed 10 bytes, got 4"},
      {DbError::out_of_bounds(4096, 100), "offset 4096 out of bounds for region of 100 bytes"},
      {DbError::invalid_page_type(10), "invalid page type discriminant: 0x0A"},
      {DbError::page_full(300, 12), "page full: requested 300 bytes, only 12 available"},
      {DbError::cas_miss("ab"), "content-addressable storage miss for hash ab"},
      {DbError::wasm("trap"), "wasm runtime error: trap"},
      {DbError::read_only(),
       "database is read-only (production mode); mutations are not permitted"},
      {DbError::table_not_found("t"), "table not found: t"},
      {DbError::schema("no column `a`"), "schema error: no column `a`"},
      {DbError::query("bad"), "query parse error: bad"},
      {DbError::resource_limit("deadline expired"),
       "query resource limit exceeded: deadline expired"},
      {DbError::busy("x"), "database is busy: x"},
      {DbError::cancelled(), "database operation was cancelled"},
      {DbError::database_closed(), "shared database is closed"},
      {DbError::transaction_closed(), "shared transaction is closed"},
      {DbError::transaction_outcome_unknown("x"), "transaction outcome is unknown: x"},
      {DbError::transaction("no transaction is active"),
       "transaction error: no transaction is active"},
      {DbError::manifest("expected value", 3, 14),
       "manifest error: expected value at line 3 column 14"},
  };
  // The count and the index check below tie the table to the kinds' numbering: a new kind needs a
  // case at its own position, and a reordered kind list fails here.
  ASSERT_EQ(std::size(cases), 22u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(format_error(cases[i].error), cases[i].text);
  }
}

TEST(DbError, InvalidPageTypeIsTwoUpperCaseDigits) {
  // The page type is printed as two upper-case hexadecimal digits, padded with a zero: 3 gives
  // 0x03, 255 gives 0xFF.
  EXPECT_EQ(format_error(DbError::invalid_page_type(255)), "invalid page type discriminant: 0xFF");
  EXPECT_EQ(format_error(DbError::invalid_page_type(3)), "invalid page type discriminant: 0x03");
}

TEST(DbError, OsErrorsCarryDescriptionAndCode) {
  // The display text takes the platform's description of code 2 and appends the code; the debug
  // form names both fields.
  std::string text = format_error(DbError::io_os(2));
  EXPECT_EQ(text, "i/o error: No such file or directory (os error 2)");
  EXPECT_EQ(format_error_debug(DbError::io_os(2)),
            "Io(Os { code: 2, message: \"No such file or directory\" })");
}

TEST(DbError, ManifestWithoutPositionHasNoSuffix) {
  // With no line and column given, the text ends at the message, unlike the positioned manifest
  // case in the table.
  EXPECT_EQ(format_error(DbError::manifest("trailing characters")),
            "manifest error: trailing characters");
}

TEST(DbError, BothFailedNamesBothDisplayTexts) {
  DbError op = DbError::schema("x");
  DbError rb = DbError::io("y");
  // both_failed fills the template's two {} with the display texts of the operation error and the
  // rollback error, in that order, and wraps the result as a transaction-outcome-unknown error;
  // the cases below vary only the template.
  DbError both = DbError::both_failed(op, rb, "operation failed ({}); rollback also failed ({})");
  EXPECT_EQ(format_error(both),
            "transaction outcome is unknown: operation failed (schema error: x); rollback also "
            "failed (i/o error: y)");
  EXPECT_EQ(
      format_error(DbError::both_failed(op, rb, "commit failed ({}); rollback also failed ({})")),
      "transaction outcome is unknown: commit failed (schema error: x); rollback also failed "
      "(i/o error: y)");
  EXPECT_EQ(format_error(DbError::both_failed(
                op, rb, "statement failed ({}); transaction rollback also failed ({})")),
            "transaction outcome is unknown: statement failed (schema error: x); transaction "
            "rollback also failed (i/o error: y)");
  EXPECT_EQ(format_error(DbError::both_failed(
                op, rb,
                "transaction preparation failed ({}); recovery-artifact cleanup also failed ({})")),
            "transaction outcome is unknown: transaction preparation failed (schema error: x); "
            "recovery-artifact cleanup also failed (i/o error: y)");
  // An error that already says the outcome is unknown passes unchanged.
  DbError unknown = DbError::transaction_outcome_unknown("z");
  // Here the operation error already is of the unknown-outcome kind, so both_failed returns it
  // equal to itself and the rollback error does not appear.
  EXPECT_EQ(DbError::both_failed(unknown, rb, "operation failed ({}); rollback also failed ({})"),
            unknown);
}

TEST(DbError, DebugTexts) {
  // The debug form quotes the message and escapes a quote inside it with a backslash.
  EXPECT_EQ(format_error_debug(DbError::corruption("a\"b")), "Corruption(\"a\\\"b\")");
  EXPECT_EQ(format_error_debug(DbError::page_full(1, 2)), "PageFull { needed: 1, available: 2 }");
  EXPECT_EQ(format_error_debug(DbError::read_only()), "ReadOnly");
  // Signature bytes appear in decimal in the debug form, unlike the hexadecimal of the display
  // text.
  EXPECT_EQ(format_error_debug(DbError::signature_mismatch({1, 2, 3, 4}, {0, 0, 0, 0})),
            "SignatureMismatch { expected: [1, 2, 3, 4], found: [0, 0, 0, 0] }");
}

}  // namespace
}  // namespace zq
