/*
 * Tests the column payload decoders on hand-built bytes and on payloads from encoders in the
 * testing namespace. Varints hold seven bits per byte, low group first, with the high bit marking
 * continuation; packed decimals use the same scheme up to 128 bits. decode_column picks the codec
 * from its first argument (1 delta-zigzag integers, 2 dictionary, 3 raw tagged values, 4 packed
 * decimals) and checks the decoded length against the row count. Each malformed case must match
 * its exact error_text, so changing a message or the order of checks shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/column_codecs.h"
#include "storage/varint.h"
#include "support/columnar_encoder.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using Bytes = std::vector<uint8_t>;

// Fails when bytes are left unread, so a decoder that stops early cannot pass.
Result<uint64_t> varint_of(const Bytes& bytes) {
  size_t pos = 0;
  auto r = decode_varint(bytes, pos);
  if (r && pos != bytes.size()) return fail(DbError::corruption("test: bytes left"));
  return r;
}

Result<i128> decimal_of(const Bytes& bytes) {
  size_t pos = 0;
  auto r = decode_packed_decimal_varint(bytes, pos);
  if (r && pos != bytes.size()) return fail(DbError::corruption("test: bytes left"));
  return r;
}

TEST(Varint, DecodesCanonicalEncodings) {
  EXPECT_EQ(varint_of({0x00}), 0u);
  EXPECT_EQ(varint_of({0x7F}), 127u);
  // 0x80 adds 0 and sets continuation, then 0x01 adds 1 << 7, giving 128.
  EXPECT_EQ(varint_of({0x80, 0x01}), 128u);
  // Nine 0xFF bytes carry the low 63 bits, and the final 0x01 sets bit 63.
  EXPECT_EQ(varint_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), UINT64_MAX);
  for (uint64_t v : {uint64_t{300}, uint64_t{1} << 35, uint64_t{1} << 63}) {
    Bytes b;
    testing::append_varint(b, v);
    EXPECT_EQ(varint_of(b), v);
  }
}

TEST(Varint, RefusesMalformedEncodings) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // A lone continuation byte is truncated. A final 0x00 after continuation bytes adds nothing, so
  // it is non-canonical. The tenth byte may hold only bit 63: 0x02 overflows, and a continuation
  // bit there is unterminated.
  const Case cases[] = {
      {{}, "data corruption: truncated varint"},
      {{0x80}, "data corruption: truncated varint"},
      {{0x80, 0x00}, "data corruption: non-canonical varint"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       "data corruption: varint overflow"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81},
       "data corruption: unterminated varint"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       "data corruption: non-canonical varint"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(varint_of(c.bytes)), c.text);
}

TEST(PackedDecimal, RoundTripsTheWholeRange) {
  for (i128 v : {i128{0}, i128{-1}, i128{1}, i128{1500000}, i128{-500000}, kI128Max, kI128Min}) {
    Bytes b;
    testing::append_packed_decimal(b, v);
    // Nineteen bytes of seven bits, 133 bits, cover any 128-bit value.
    EXPECT_LE(b.size(), 19u);
    EXPECT_EQ(decimal_of(b), v);
  }
}

TEST(PackedDecimal, NineteenthByteCarriesAtMostTwoBits) {
  // Eighteen 0x80 bytes carry 126 zero bits, leaving bits 126 and 127 for the nineteenth byte. So
  // 0x03 fits, 0x04 would set bit 128, and 0x83 asks for a twentieth byte.
  Bytes b(18, 0x80);
  b.push_back(0x03);
  EXPECT_TRUE(decimal_of(b));
  b.back() = 0x04;
  EXPECT_EQ(error_text(decimal_of(b)), "data corruption: packed decimal: varint exceeds 128 bits");
  b.back() = 0x83;
  EXPECT_EQ(error_text(decimal_of(b)), "data corruption: packed decimal: unterminated varint");
  EXPECT_EQ(error_text(decimal_of({0x80, 0x80})),
            "data corruption: packed decimal: truncated varint");
  EXPECT_EQ(error_text(decimal_of({0x81, 0x00})),
            "data corruption: packed decimal: non-canonical varint");
}

TEST(DeltaZigzag, IntegerColumnForFiveThreeThreeIsTheDocumentedBytes) {
  // Count 3, then base 5 as eight little-endian bytes, then zigzag deltas: 3 − 5 = −2 encodes as
  // 3, and 3 − 3 = 0 as 0.
  const Bytes bytes = {0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00};
  EXPECT_EQ(testing::encode_int_column({5, 3, 3}), bytes);
  const auto values = decode_column(1, bytes, 3);
  ASSERT_TRUE(values) << error_text(values);
  EXPECT_EQ(*values, (std::vector<Value>{Value::integer(5), Value::integer(3), Value::integer(3)}));
}

TEST(DeltaZigzag, AccumulatesWithWrapAround) {
  const std::vector<int64_t> numbers = {INT64_MAX, INT64_MIN, 0, -1, INT64_MIN, INT64_MAX};
  EXPECT_EQ(decode_delta_zigzag(testing::encode_int_column(numbers)), numbers);
  // A delta of +1 from INT64_MAX wraps to INT64_MIN.
  const Bytes wrap = {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x02};
  // Count 2, base INT64_MAX in little-endian, then delta byte 2, which zigzag reads as +1.
  EXPECT_EQ(decode_delta_zigzag(wrap), (std::vector<int64_t>{INT64_MAX, INT64_MIN}));
}

TEST(DeltaZigzag, RefusesMalformedPayloads) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // Count 0 reads no base, so the extra byte is trailing. Count 1 needs eight base bytes. Count 3
  // fails where the second delta should start. A count of 2^32 − 1 is not refused up front;
  // decoding runs out at the first missing delta.
  const Case cases[] = {
      {{}, "data corruption: truncated varint"},
      {{0x00, 0x00}, "data corruption: delta-z: trailing bytes"},
      {{0x01, 1, 2, 3}, "data corruption: delta-z: missing base"},
      {{0x01, 1, 0, 0, 0, 0, 0, 0, 0, 9}, "data corruption: delta-z: trailing bytes"},
      {{0x03, 1, 0, 0, 0, 0, 0, 0, 0, 2}, "data corruption: truncated varint"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 0, 0, 0, 0, 0, 0, 0}, "data corruption: truncated varint"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(decode_delta_zigzag(c.bytes)), c.text);
}

TEST(BitPack, UnpacksLeastSignificantBitFirst) {
  // Codes are read from the least significant bit up. At width 1, 0x06 = 0b110 gives 0, 1, 1. At
  // width 3, 0xB1 gives bits 0–2 = 1 and bits 3–5 = 6; bits 6–8 take 0 and 1 from 0xB1 plus the
  // low bit of 0x01, giving 6.
  EXPECT_EQ(unpack_bits(Bytes{0x06}, 1, 3), (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(unpack_bits(Bytes{0xB1, 0x01}, 3, 3), (std::vector<uint8_t>{1, 6, 6}));
  EXPECT_EQ(unpack_bits(Bytes{0xFF, 0x00}, 8, 2), (std::vector<uint8_t>{255, 0}));
  EXPECT_EQ(unpack_bits(Bytes{}, 4, 0), std::vector<uint8_t>{});
  const std::vector<uint8_t> codes = {5, 0, 7, 3, 1, 6, 2, 4, 7};
  EXPECT_EQ(unpack_bits(testing::pack_bits(codes, 3), 3, codes.size()), codes);
}

TEST(BitPack, RefusesBadWidthsSizesAndPadding) {
  struct Case {
    Bytes bytes;
    uint32_t width;
    uint64_t count;
    const char* text;
  };
  // The payload must be ceil(width × count / 8) bytes: three 1-bit codes need 1 byte, and five
  // 2-bit codes need 2. 8 × (UINT64_MAX / 4) bits overflows the size. 0x0E holds the three codes
  // in bits 0–2 but also sets padding bit 3.
  const Case cases[] = {
      {{}, 0, 0, "data corruption: bit-pack: invalid bit width 0 (must be 1..=8)"},
      {{}, 9, 0, "data corruption: bit-pack: invalid bit width 9 (must be 1..=8)"},
      {{}, 8, UINT64_MAX / 4, "data corruption: bit-pack: encoded size overflow"},
      {{0x06, 0x00}, 1, 3, "data corruption: bit-pack: expected 1 byte(s), found 2"},
      {{}, 2, 5, "data corruption: bit-pack: expected 2 byte(s), found 0"},
      {{0x0E}, 1, 3, "data corruption: bit-pack: nonzero padding bits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(unpack_bits(c.bytes, c.width, c.count)), c.text);
  }
}

TEST(Dictionary, DecodesCodesToCopiesOfSymbols) {
  testing::DictionaryColumn d;
  // The second symbol is multibyte UTF-8.
  d.symbols = {"red", "gr\xC3\xBCn"};
  d.width = 1;
  d.codes = {0, 1, 1};
  const Bytes payload = testing::encode_dictionary_column(d);
  // Codes 0, 1, 1 at one bit each, from the low end, pack to 0b110.
  EXPECT_EQ(payload.back(), 0x06);
  const auto values = decode_column(2, payload, 3);
  ASSERT_TRUE(values) << error_text(values);
  EXPECT_EQ(*values, (std::vector<Value>{Value::text("red"), Value::text("gr\xC3\xBCn"),
                                         Value::text("gr\xC3\xBCn")}));
}

// 256 symbols at width 8 is the largest dictionary accepted; code 255 names the last one.
TEST(Dictionary, AcceptsTheFullCodecLimitOfSymbols) {
  testing::DictionaryColumn d;
  for (int i = 0; i < 256; ++i) d.symbols.push_back(std::to_string(i));
  d.width = 8;
  d.codes = {255, 0};
  const auto values = decode_column(2, testing::encode_dictionary_column(d), 2);
  ASSERT_TRUE(values) << error_text(values);
  EXPECT_EQ((*values)[0], Value::text("255"));
}

TEST(Dictionary, RefusesMalformedPayloads) {
  // Builds a valid two-symbol, three-row dictionary and lets each case change one part of it.
  auto dict = [](auto&& adjust) {
    testing::DictionaryColumn d;
    d.symbols = {"a", "b"};
    d.width = 1;
    d.codes = {0, 1, 1};
    adjust(d);
    return testing::encode_dictionary_column(d);
  };
  struct Case {
    const char* name;
    Bytes payload;
    const char* text;
  };
  Bytes too_many = dict([](auto& d) { d.symbols.assign(257, "s"); });
  Bytes trailing = dict([](auto&) {});
  trailing.push_back(0);
  // symbol_past_end differs from no_width only in its third byte, 9 instead of 1.
  Bytes no_width = {1, 0, 1, 0, 0, 0, 'a'};
  Bytes short_counts = {0, 0, 1, 3, 0, 0, 0};
  Bytes symbol_past_end = {1, 0, 9, 0, 0, 0, 'a'};
  const Case cases[] = {
      {"one byte", {1}, "data corruption: columnar: unexpected end of buffer"},
      {"257 symbols", too_many, "data corruption: dictionary: 257 symbols exceeds the codec limit"},
      {"symbol past end", symbol_past_end, "data corruption: columnar: unexpected end of buffer"},
      {"bad utf-8 symbol", dict([](auto& d) { d.symbols[1] = "\xFF"; }),
       "data corruption: dictionary: bad utf-8 symbol"},
      {"no bit width", no_width, "data corruption: dictionary: missing bit width"},
      {"short counts", short_counts, "data corruption: columnar: unexpected end of buffer"},
      {"trailing", trailing, "data corruption: dictionary: trailing bytes after code stream"},
      {"padding", dict([](auto& d) { d.code_bytes = Bytes{0x0E}; }),
       "data corruption: bit-pack: nonzero padding bits"},
      {"width 0", dict([](auto& d) {
         d.width = 0;
         d.code_bytes = Bytes{};
       }),
       "data corruption: bit-pack: invalid bit width 0 (must be 1..=8)"},
      {"code out of range", dict([](auto& d) { d.symbols.pop_back(); }),
       "data corruption: dictionary: code out of range"},
      {"count vs rows", dict([](auto& d) {
         // Two codes against three rows.
         d.codes = {0, 1};
       }),
       "data corruption: columnar: column length 2 != row count 3"},
  };
  for (const Case& c : cases) {
    // Every case decodes as encoding 2 with three rows.
    EXPECT_EQ(error_text(decode_column(2, c.payload, 3)), c.text) << c.name;
  }
}

TEST(RawValues, DecodeEveryTag) {
  // One value per tag, including the most negative decimal.
  const std::vector<Value> values = {Value::null(), Value::integer(-7), Value::text("t\xC3\xA9"),
                                     Value::blob({0, 255}), Value::decimal(kI128Min)};
  const auto decoded = decode_column(3, testing::encode_raw_column(values), 5);
  ASSERT_TRUE(decoded) << error_text(decoded);
  EXPECT_EQ(*decoded, values);
}

TEST(RawValues, RefuseMalformedPayloads) {
  struct Case {
    const char* name;
    Bytes payload;
    const char* text;
  };
  // These cases show the layout: a four-byte little-endian count, then a tag per value. Tag 0 is
  // null, 1 an integer, 2 text and 3 blob (each with a four-byte length), 4 a packed decimal; 5 is
  // refused. A count of 2^32 − 1 is not refused up front: one null is read, then the next tag is
  // missing.
  const Case cases[] = {
      {"no count", {1, 0}, "data corruption: columnar: unexpected end of buffer"},
      {"missing tag", {1, 0, 0, 0}, "data corruption: columnar raw: truncated tag"},
      {"tag 5", {1, 0, 0, 0, 5}, "data corruption: columnar raw: bad value tag 0x05"},
      {"int short", {1, 0, 0, 0, 1, 1, 2}, "data corruption: columnar: unexpected end of buffer"},
      {"length short", {1, 0, 0, 0, 2, 1}, "data corruption: columnar: unexpected end of buffer"},
      {"payload short",
       {1, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 1},
       "data corruption: columnar: unexpected end of buffer"},
      {"bad utf-8", {1, 0, 0, 0, 2, 1, 0, 0, 0, 0xC3}, "data corruption: columnar raw: bad utf-8"},
      {"decimal truncated",
       {1, 0, 0, 0, 4, 0x80},
       "data corruption: packed decimal: truncated varint"},
      {"trailing", {1, 0, 0, 0, 0, 0}, "data corruption: columnar raw: trailing bytes"},
      {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 0}, "data corruption: columnar raw: truncated tag"},
      {"count vs rows",
       {2, 0, 0, 0, 0, 0},
       "data corruption: columnar: column length 2 != row count 1"},
  };
  for (const Case& c : cases) {
    // Row count 1 throughout, so "count vs rows" declares two nulls against one row.
    EXPECT_EQ(error_text(decode_column(3, c.payload, 1)), c.text) << c.name;
  }
}

// A packed decimal column has no count of its own; the row count says how many values to read.
TEST(PackedDecimals, DecodeExactlyRowCountValues) {
  const auto decoded =
      decode_column(4, testing::encode_packed_decimal_column({1, -2, kI128Max}), 3);
  ASSERT_TRUE(decoded) << error_text(decoded);
  EXPECT_EQ(*decoded,
            (std::vector<Value>{Value::decimal(1), Value::decimal(-2), Value::decimal(kI128Max)}));
  // With two rows, {2, 4, 0} reads 2 and 4 and leaves the 0 over, while {2} runs out on the second
  // value.
  EXPECT_EQ(error_text(decode_column(4, Bytes{2, 4, 0}, 2)),
            "data corruption: packed decimal column has trailing bytes");
  EXPECT_EQ(error_text(decode_column(4, Bytes{2}, 2)),
            "data corruption: packed decimal: truncated varint");
}

TEST(ColumnEncoding, UnknownEncodingIsRefused) {
  // Unknown encodings are named in two-digit uppercase hex.
  EXPECT_EQ(error_text(decode_column(0, Bytes{}, 0)),
            "data corruption: columnar: unknown column encoding 0x00");
  EXPECT_EQ(error_text(decode_column(0xAB, Bytes{}, 0)),
            "data corruption: columnar: unknown column encoding 0xAB");
  // A well-formed two-value integer column still fails against three rows.
  EXPECT_EQ(error_text(decode_column(1, testing::encode_int_column({1, 2}), 3)),
            "data corruption: columnar: column length 2 != row count 3");
}

}  // namespace
}  // namespace zq
