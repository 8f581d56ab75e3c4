/*
 * Tests summarize_page, which reads a row page or a columnar page and reports its next-page link,
 * used bytes, free bytes, whether it is columnar and the bytes saved. It also checks that a short,
 * unknown or inconsistent page is refused with a specific error text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/endian.h"
#include "storage/page_summary.h"
#include "storage/row_page.h"
#include "support/columnar_encoder.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using Bytes = std::vector<uint8_t>;

TEST(PageSummary, EmptyRowPageUsesItsHeaderOnly) {
  const Page page = create_row_page(1);
  const auto s = summarize_page(page);
  ASSERT_TRUE(s) << error_text(s);
  // An empty row page uses only its 28-byte header, which leaves 4096 − 28 = 4068 bytes free.
  EXPECT_EQ(*s, (PageSummary{std::nullopt, 28, 4068, false, 0}));
}

TEST(PageSummary, RowPageCountsSlotsAndRecords) {
  Page page = create_row_page(1);
  ASSERT_TRUE(insert_row_slot(page, Bytes(100, 1)));
  set_next_page_link(page, 8);
  const auto s = summarize_page(page);
  ASSERT_TRUE(s);
  // The 100-byte record adds 104 used bytes: the record plus 4 counted for its slot.
  EXPECT_EQ(*s, (PageSummary{8, 28 + 104, 4068 - 104, false, 0}));
}

TEST(PageSummary, ColumnarPageReportsUsedBytesAndSavings) {
  testing::ColumnarPageRecipe recipe;
  recipe.next = 4;
  recipe.source_size = 500;
  recipe.envelopes = {{1, 0, 0}};
  recipe.columns = {{1, testing::encode_int_column({7})}};
  const Bytes buffer = testing::build_columnar_page(recipe);
  // The 24 bytes are the envelope's three 8-byte words, so the page uses 68 bytes in all.
  const uint64_t used = 30 + 24 + 5 + 9;  // one envelope, one 9-byte integer column
  const auto s = summarize_page(buffer);
  ASSERT_TRUE(s) << error_text(s);
  // Saved is 500 − 68 = 432 bytes.
  EXPECT_EQ(*s, (PageSummary{4, used, 4096 - used, true, 500 - used}));

  recipe.source_size = 60;  // smaller than the 68 bytes the page uses: no savings
  const auto small = summarize_page(testing::build_columnar_page(recipe));
  ASSERT_TRUE(small) << error_text(small);
  // The savings stop at zero instead of going negative.
  EXPECT_EQ(small->saved, 0u);
}

TEST(PageSummary, RefusesShortUnknownAndBrokenPages) {
  Page bad_row = create_row_page(1);
  // This sets free_space_ptr to 27, which points inside the 28-byte header.
  store_u16(bad_row.data() + 11, 27);
  Bytes bad_columnar = testing::build_columnar_page({});
  bad_columnar[23] = 0;
  struct Case {
    const char* name;
    Bytes buffer;
    const char* text;
  };
  const Case cases[] = {
      {"8 bytes", Bytes(8, 0), "buffer too small: needed 28 bytes, got 8"},
      {"short row page", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
       "buffer too small: needed 28 bytes, got 10"},
      {"type 3", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 3}, "invalid page type discriminant: 0x03"},
      {"row header", Bytes(bad_row.begin(), bad_row.end()),
       "data corruption: row page header out of range: slot_count=0, free_space_ptr=27"},
      {"columnar header", bad_columnar,
       "data corruption: columnar: unsupported maintenance-page layout"},
  };
  // Byte 8 is the page type: 1 is a row page and 3 is refused. A 9-byte buffer reports its type
  // before its size, but an 8-byte buffer has no type byte and is too small.
  for (const Case& c : cases) EXPECT_EQ(error_text(summarize_page(c.buffer)), c.text) << c.name;
}

}  // namespace
}  // namespace zq
