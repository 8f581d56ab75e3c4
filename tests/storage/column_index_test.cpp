/*
 * Tests ColumnIndex, which maps Value keys to lists of RowAddress. insert_index_entry appends to a
 * key's list in call order, duplicates included. pair_count counts every key–address pair, and
 * entries() walks the keys in the index's own order. encode_index_entries writes a little-endian
 * binary form that decode_index_entries reads back. The decoder accepts keys in any order but
 * refuses duplicates, bad tags, bad UTF-8 and truncation, each with its own text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "storage/column_index.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<Value, std::vector<RowAddress>>>;

TEST(ColumnIndex, InsertKeepsAddressOrderAndCountsPairs) {
  ColumnIndex index;
  // Addresses stay in call order, 3, 1, 3, with the duplicate kept, and pair_count counts all four
  // pairs.
  insert_index_entry(index, Value::integer(5), 3);
  insert_index_entry(index, Value::integer(5), 1);
  insert_index_entry(index, Value::integer(5), 3);
  insert_index_entry(index, Value::null(), 9);
  EXPECT_EQ(index.pair_count(), 4u);
  ASSERT_NE(index.find(Value::integer(5)), nullptr);
  EXPECT_EQ(*index.find(Value::integer(5)), (std::vector<RowAddress>{3, 1, 3}));
  EXPECT_EQ(index.find(Value::integer(6)), nullptr);
  // Null sorts before the integer key.
  EXPECT_EQ(index.entries().begin()->first, Value::null());
}

TEST(ColumnIndex, IntAndDecimalOneAreDistinctKeysIntFirst) {
  ColumnIndex index;
  // The two values remain separate keys, and the integer sorts first even though it was inserted
  // second.
  insert_index_entry(index, Value::decimal(1000000), 2);
  insert_index_entry(index, Value::integer(1), 1);
  ASSERT_EQ(index.entries().size(), 2u);
  EXPECT_EQ(index.entries().begin()->first, Value::integer(1));
  const Bytes encoded = encode_index_entries(index);
  // Byte 4 follows the four-byte key count. The integer entry takes a tag, 8 value bytes, a 4-byte
  // address count and one 8-byte address, 21 bytes in all, so the next tag is at 25.
  EXPECT_EQ(encoded[4], 1);                  // Int tag first
  EXPECT_EQ(encoded[4 + 1 + 8 + 4 + 8], 6);  // then the Decimal tag
}

TEST(ColumnIndex, BuildFromPairsMergesRepeatedKeysInOrder) {
  // Repeated key "a" merges its addresses in pair order. "b" with no addresses still becomes a
  // key, and pair_count counts addresses only: 2 + 0 + 1 = 3.
  const Pairs pairs = {{Value::text("a"), {1, 2}}, {Value::text("b"), {}}, {Value::text("a"), {7}}};
  const ColumnIndex index = build_index_from_pairs(pairs);
  EXPECT_EQ(index.pair_count(), 3u);
  EXPECT_EQ(*index.find(Value::text("a")), (std::vector<RowAddress>{1, 2, 7}));
  ASSERT_NE(index.find(Value::text("b")), nullptr);
  EXPECT_TRUE(index.find(Value::text("b"))->empty());
}

TEST(ColumnIndex, EncodesByteExactly) {
  ColumnIndex empty;
  // An empty index encodes as a zero key count and nothing else.
  EXPECT_EQ(encode_index_entries(empty), (Bytes{0, 0, 0, 0}));

  ColumnIndex nulls;
  insert_index_entry(nulls, Value::null(), 65537);
  // Key count 1, null tag 0, address count 1, then 65537 = 0x10001 as eight little-endian bytes.
  EXPECT_EQ(encode_index_entries(nulls),
            (Bytes{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}));

  // Encodes as key count 3, then decimal −1 (tag 6, sixteen 0xFF bytes), then text "hi" (tag 2,
  // length 2), then the blob (tag 3, length 1). Each key is followed by its address count and
  // addresses, and this order differs from the order of insertion.
  ColumnIndex mixed;
  insert_index_entry(mixed, Value::blob({0xAB}), 2);
  insert_index_entry(mixed, Value::text("hi"), 1);
  insert_index_entry(mixed, Value::decimal(-1), 3);
  // clang-format off
  EXPECT_EQ(encode_index_entries(mixed),
            (Bytes{3, 0, 0, 0,
                   6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                   2, 2, 0, 0, 0, 'h', 'i', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                   3, 1, 0, 0, 0, 0xAB, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  // clang-format on
}

TEST(ColumnIndex, RoundTripKeepsKeysListsAndPairCount) {
  ColumnIndex index;
  insert_index_entry(index, Value::null(), 1);
  insert_index_entry(index, Value::integer(INT64_MIN), 2);
  insert_index_entry(index, Value::integer(-1), 3);
  insert_index_entry(index, Value::decimal(kI128Max), 4);
  insert_index_entry(index, Value::decimal(kI128Min), 5);
  insert_index_entry(index, Value::text(""), 6);
  insert_index_entry(index, Value::text(std::string(300, 'x')), 7);
  insert_index_entry(index, Value::blob({}), 8);
  insert_index_entry(index, Value::blob({0, 1, 2}), 9);
  // One key gets 2000 addresses, inserted from 2000 down to 1. Together with the nine
  // single-address keys, the round trip must report 2009 pairs.
  for (RowAddress a = 0; a < 2000; ++a) insert_index_entry(index, Value::integer(7), 2000 - a);
  const auto decoded = decode_index_entries(encode_index_entries(index));
  ASSERT_TRUE(decoded) << error_text(decoded);
  EXPECT_EQ(*decoded, index);
  EXPECT_EQ(decoded->pair_count(), 2009u);
}

TEST(ColumnIndex, DecoderAcceptsKeysInAnyOrder) {
  // clang-format off
  const Bytes bytes = {2, 0, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  // clang-format on
  const auto decoded = decode_index_entries(bytes);
  ASSERT_TRUE(decoded) << error_text(decoded);
  EXPECT_EQ(decoded->pair_count(), 1u);
  EXPECT_EQ(decoded->entries().begin()->first, Value::null());
}

TEST(ColumnIndex, DecoderReportsEachCorruptionWithItsText) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  // Truncation is reported at the first field that runs out, so huge counts and a length of 2^32 −
  // 1 fail on missing data instead of being refused up front. Tags 4, 5 and 7 are refused. Two
  // null keys with no addresses count as a duplicate.
  const Case cases[] = {
      {"no key count", {1, 0, 0}, "data corruption: index: truncated u32"},
      {"trailing byte",
       {0, 0, 0, 0, 0},
       "data corruption: index: trailing bytes after declared keys"},
      {"missing key", {1, 0, 0, 0}, "data corruption: index: truncated at value tag"},
      {"int short", {1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7}, "data corruption: index: truncated u64"},
      {"text length short", {1, 0, 0, 0, 2, 1, 0}, "data corruption: index: truncated u32"},
      {"text payload short",
       {1, 0, 0, 0, 2, 3, 0, 0, 0, 'a'},
       "data corruption: index: truncated payload"},
      {"blob length huge",
       {1, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 1},
       "data corruption: index: truncated payload"},
      {"text bad utf-8",
       {1, 0, 0, 0, 2, 1, 0, 0, 0, 0x80},
       "data corruption: index: invalid utf-8 key"},
      {"decimal short", {1, 0, 0, 0, 6, 1, 2, 3}, "data corruption: index: truncated i128"},
      {"record tag 4", {1, 0, 0, 0, 4}, "data corruption: index: bad value tag 0x04"},
      {"record tag 5", {1, 0, 0, 0, 5}, "data corruption: index: bad value tag 0x05"},
      {"tag 7", {1, 0, 0, 0, 7}, "data corruption: index: bad value tag 0x07"},
      {"duplicate key",
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "data corruption: index: duplicate key entry in binary encoding"},
      {"no address count", {1, 0, 0, 0, 0, 0, 0}, "data corruption: index: truncated u32"},
      {"address short",
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3},
       "data corruption: index: truncated u64"},
      {"huge address count",
       {1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
       "data corruption: index: truncated u64"},
      {"huge key count",
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0},
       "data corruption: index: truncated at value tag"},
  };
  for (const Case& c : cases) {
    // Each case decodes on its own and must produce exactly its text.
    EXPECT_EQ(error_text(decode_index_entries(c.bytes)), c.text) << c.name;
  }
}

}  // namespace
}  // namespace zq
