/*
 * Checks the columnar page decoder against pages that build_columnar_page makes from recipes. A
 * two-row, three-column page drives the full decode, the single-row read, the header check and the
 * envelope and next-page readers; altered recipes or cut buffers drive each refusal. Together the
 * tests pin the layout the decoder expects: a header whose checks need 28 bytes, with the row
 * arity ending at byte 30, then 24 bytes of envelope per row, then one frame per column made of a
 * tag byte, a 4-byte length and the payload. Errors are compared as text, so a wording change
 * fails these tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/endian.h"
#include "storage/columnar.h"
#include "support/columnar_encoder.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::build_columnar_page;
using testing::ColumnarPageRecipe;
using testing::error_text;
using Bytes = std::vector<uint8_t>;

// Two rows, three columns: integers, a dictionary and raw values.
ColumnarPageRecipe two_row_recipe() {
  ColumnarPageRecipe recipe;
  recipe.page_id = 12;
  recipe.next = 13;
  // Row count 2, arity 3 and this source size give a shape of 28 + 2 * (3 + 30) = 94 bytes, within
  // the 600 recorded, so the header check passes.
  recipe.source_size = 600;
  // Two envelopes, one per row, matching the two values each column holds.
  recipe.envelopes = {{1, 0, 0}, {2, 5, 0}};
  testing::DictionaryColumn dict;
  dict.symbols = {"x", "y"};
  dict.width = 1;
  // Codes index the symbols, so row 0 decodes to "y" and row 1 to "x", as the decode test expects.
  dict.codes = {1, 0};
  recipe.columns = {{1, testing::encode_int_column({10, -10})},
                    {2, testing::encode_dictionary_column(dict)},
                    {3, testing::encode_raw_column({Value::null(), Value::decimal(2500000)})}};
  return recipe;
}

TEST(ColumnarPage, DecodesEnvelopesRowsAndEndOffset) {
  const ColumnarPageRecipe recipe = two_row_recipe();
  const Bytes buffer = build_columnar_page(recipe);
  const auto page = decode_columnar_page(buffer);
  ASSERT_TRUE(page) << error_text(page);
  EXPECT_EQ(page->envelopes, recipe.envelopes);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0],
            (std::vector<Value>{Value::integer(10), Value::text("y"), Value::null()}));
  EXPECT_EQ(page->rows[1],
            (std::vector<Value>{Value::integer(-10), Value::text("x"), Value::decimal(2500000)}));
  // The page ends after the 30-byte header, two 24-byte envelopes and, for each column, a 5-byte
  // frame head plus its payload.
  size_t expected_end = 30 + 48;
  for (const auto& c : recipe.columns) expected_end += 5 + c.payload.size();
  EXPECT_EQ(page->end_offset, expected_end);
  // measure_columnar_page must agree with the full decode on where the page ends.
  EXPECT_EQ(measure_columnar_page(buffer), expected_end);

  const auto header = check_columnar_header(buffer);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->page_id, 12u);
  EXPECT_EQ(header->row_count, 2);
  // The next link comes back as a Result holding an optional; 13 is present here, while a recipe
  // that sets none yields an empty optional.
  EXPECT_EQ(read_columnar_page_next(buffer).value(), std::optional<uint64_t>(13));
  const auto envelopes = read_columnar_envelopes(buffer);
  ASSERT_TRUE(envelopes);
  EXPECT_EQ(envelopes->envelopes, recipe.envelopes);
  EXPECT_EQ(envelopes->next, 13u);
}

TEST(ColumnarPage, ReadsOneRowAndRefusesARowPastTheEnd) {
  const Bytes buffer = build_columnar_page(two_row_recipe());
  // Index 1 is the second row: envelope {2, 5, 0} and the integer -10.
  const auto row = read_cold_row(buffer, 1);
  ASSERT_TRUE(row) << error_text(row);
  EXPECT_EQ(row->envelope, (RowEnvelope{2, 5, 0}));
  EXPECT_EQ(row->values[0], Value::integer(-10));
  // Index 2 equals the row count, one past the last row, and is refused with this bounds text.
  EXPECT_EQ(error_text(read_cold_row(buffer, 2)), "offset 2 out of bounds for region of 2 bytes");
}

TEST(ColumnarPage, EmptyPageDecodesToNoRowsEndingAtThirty) {
  ColumnarPageRecipe recipe;
  const Bytes buffer = build_columnar_page(recipe);
  const auto page = decode_columnar_page(buffer);
  ASSERT_TRUE(page) << error_text(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(page->end_offset, 30u);
  EXPECT_EQ(read_columnar_page_next(buffer).value(), std::optional<uint64_t>());
}

TEST(ColumnarPage, EnvelopeStampOffsetIsThirtyEightPlusTwentyFourPerRow) {
  ColumnarPageRecipe recipe = two_row_recipe();
  Bytes buffer = build_columnar_page(recipe);
  // The field read as ended sits 8 bytes into each 24-byte envelope, and envelopes start at byte
  // 30, so row 1's is at 38 + 24 = 62; overwriting it shows the reader takes it from exactly
  // there.
  store_u64(buffer.data() + 38 + 24 * 1, 99);
  EXPECT_EQ(read_columnar_envelopes(buffer)->envelopes[1].ended, 99u);
}

TEST(ColumnarPage, HeaderCheckRefusesInconsistentHeaders) {
  struct Case {
    const char* name;
    Bytes buffer;
    const char* text;
  };
  // Builds the two-row page after letting one case alter its recipe.
  auto page = [](auto&& adjust) {
    ColumnarPageRecipe recipe = two_row_recipe();
    adjust(recipe);
    return build_columnar_page(recipe);
  };
  Bytes short_buffer = page([](auto&) {});
  // 27 bytes is one short of the 28 the header check needs.
  short_buffer.resize(27);
  Bytes no_arity = page([](auto&) {});
  no_arity.resize(29);
  Bytes row_type = page([](auto&) {});
  // Byte 8 holds the page type; 1 is the discriminant the error reports, not the columnar one.
  row_type[8] = 1;
  const Case cases[] = {
      {"short", short_buffer, "buffer too small: needed 28 bytes, got 27"},
      {"row page type", row_type, "invalid page type discriminant: 0x01"},
      {"layout 2", page([](auto& s) { s.layout = 2; }),
       "data corruption: columnar: unsupported maintenance-page layout"},
      {"source 27", page([](auto& s) { s.source_size = 27; }),
       "data corruption: columnar: original page size is out of bounds"},
      {"source 4097", page([](auto& s) { s.source_size = 4097; }),
       "data corruption: columnar: original page size is out of bounds"},
      {"29 bytes", no_arity, "data corruption: columnar: missing row arity"},
      {"no rows but columns", page([](auto& s) {
         s.envelopes.clear();
         s.arity = 1;
       }),
       "data corruption: columnar: empty cold page has nonzero row arity"},
      // 28 + 2 * (3 + 30) = 94 > 93
      {"shape too big", page([](auto& s) { s.source_size = 93; }),
       "data corruption: columnar: row shape cannot fit the recorded source page"},
      {"huge row count", page([](auto& s) { s.row_count = 65535; }),
       "data corruption: columnar: row shape cannot fit the recorded source page"},
  };
  // Each header fault must give the same text from the header check, the full decode and the
  // envelope reader.
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(check_columnar_header(c.buffer)), c.text) << c.name;
    EXPECT_EQ(error_text(decode_columnar_page(c.buffer)), c.text) << c.name;
    EXPECT_EQ(error_text(read_columnar_envelopes(c.buffer)), c.text) << c.name;
  }
  // 94 is exactly the shape's size, so the bound is inclusive.
  EXPECT_TRUE(check_columnar_header(page([](auto& s) { s.source_size = 94; })));
}

TEST(ColumnarPage, DecoderRefusesTruncatedColumnFrames) {
  struct Case {
    const char* name;
    Bytes buffer;
    const char* text;
  };
  const Bytes full = build_columnar_page([] {
    ColumnarPageRecipe s = two_row_recipe();
    s.buffer_size = 0;  // no padding: the buffer ends where the last column ends
    return s;
  }());
  // Copies the first n bytes of the unpadded page, so each cut ends the buffer inside a chosen
  // part.
  auto cut = [&](size_t n) { return Bytes(full.begin(), full.begin() + n); };
  const size_t first_column = 30 + 48;
  Bytes long_payload = full;
  // The length field follows the first frame's tag byte; 4096 reaches past the buffer's end.
  store_u32(long_payload.data() + first_column + 1, 4096);
  // 30 + 30 stops inside the second envelope, first_column + 3 inside the first length field,
  // first_column + 6 one byte into the first payload.
  const Case cases[] = {
      {"envelopes cut", cut(30 + 30), "data corruption: columnar: unexpected end of buffer"},
      {"no column tag", cut(first_column), "data corruption: columnar: truncated column tag"},
      {"frame cut", cut(first_column + 3), "data corruption: columnar: unexpected end of buffer"},
      {"payload cut", cut(first_column + 6), "data corruption: columnar: unexpected end of buffer"},
      {"payload length past end", long_payload,
       "data corruption: columnar: unexpected end of buffer"},
      {"last column cut", cut(full.size() - 1),
       "data corruption: columnar: unexpected end of buffer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(decode_columnar_page(c.buffer)), c.text) << c.name;
  }
  // The envelope reader fails on a cut envelope too, yet accepts a buffer that stops where the
  // column frames begin.
  EXPECT_EQ(error_text(read_columnar_envelopes(cut(30 + 30))),
            "data corruption: columnar: unexpected end of buffer");
  EXPECT_TRUE(read_columnar_envelopes(cut(first_column)));
}

TEST(ColumnarPage, ColumnErrorsPassThrough) {
  ColumnarPageRecipe recipe = two_row_recipe();
  // Encoding 9 is unknown to the column decoder, and its error is returned unchanged.
  recipe.columns[1].encoding = 9;
  EXPECT_EQ(error_text(decode_columnar_page(build_columnar_page(recipe))),
            "data corruption: columnar: unknown column encoding 0x09");
  recipe = two_row_recipe();
  // Three values against two rows; reading a single row still checks the column's length.
  recipe.columns[0].payload = testing::encode_int_column({1, 2, 3});
  EXPECT_EQ(error_text(read_cold_row(build_columnar_page(recipe), 0)),
            "data corruption: columnar: column length 3 != row count 2");
}

}  // namespace
}  // namespace zq
