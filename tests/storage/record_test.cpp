/*
 * Checks the row record format through its encoder, size check and decoders. The format is a
 * 24-byte envelope, a little-endian u16 field count, then one tag byte per field followed by its
 * payload. Null, Int and Decimal have fixed widths. Texts and blobs of up to 16 bytes go inline
 * with a u16 length, and longer ones become a u64 index into a memory blob store that shares
 * repeated contents. Tests pin exact bytes and sizes at the page limit, each corruption's error
 * text, the reuse of output lists and buffers, and masked decodes whose unread fields come back as
 * Null.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/endian.h"
#include "storage/record.h"
#include "storage/row_page.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using Bytes = std::vector<uint8_t>;

Value text(const std::string& s) {
  return Value::text(s);
}
// Shorthand for a blob of n copies of fill; blobs over 16 bytes land in the store when encoded.
Value blob(size_t n, uint8_t fill) {
  return Value::blob(Value::Bytes(n, fill));
}

TEST(RowRecord, EncodesEveryTagByteExactly) {
  BlobStore blobs = create_memory_blob_store();
  const std::vector<Value> values = {Value::null(), Value::integer(-2), Value::decimal(1500000),
                                     text("hi"),    Value::blob({7}),   text(std::string(17, 'x'))};
  // The envelope is 24 bytes and RowEnvelope{5, 0, 0} puts 5 in its first little-endian u64, so
  // the expected bytes open with 5 and 23 zeros.
  const auto bytes = encode_row_record(RowEnvelope{5, 0, 0}, values, blobs);
  ASSERT_TRUE(bytes);
  // clang-format off
  Bytes expected = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    6, 0,                                              // count
                    0,                                                 // Null
                    1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // Int -2
                    6, 0x60, 0xE3, 0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 1.5
                    2, 2, 0, 'h', 'i',                                 // inline text
                    3, 1, 0, 7,                                        // inline blob
                    4, 0, 0, 0, 0, 0, 0, 0, 0};                        // stored text, entry 0
  // clang-format on
  EXPECT_EQ(*bytes, expected);
  // Only the 17-byte text passes the 16-byte inline limit, so it alone takes a store entry, which
  // is why its field carries index 0.
  EXPECT_EQ(blobs.entry_count(), 1u);
}

TEST(RowRecord, RoundTripsValuesThroughStoreAndBack) {
  BlobStore blobs = create_memory_blob_store();
  // Covers both ends of Int and Decimal, empty text and blob, the 16/17 inline boundary, multibyte
  // UTF-8 and a 300-byte blob, so every tag from 0 to 6 is written and read back.
  const std::vector<Value> values = {Value::null(),
                                     Value::integer(INT64_MIN),
                                     Value::integer(INT64_MAX),
                                     Value::decimal(kI128Min),
                                     Value::decimal(kI128Max),
                                     text(""),
                                     text(std::string(16, 'a')),
                                     text(std::string(17, 'b')),
                                     text("h\xC3\xA9llo w\xC3\xB6rld, long"),
                                     Value::blob({}),
                                     blob(16, 0xFF),
                                     blob(300, 0x00)};
  // Nonzero values in the first two envelope fields check that decode_stored_row returns the
  // envelope as well as the values.
  const RowEnvelope envelope{11, 12, 0};
  const auto bytes = encode_row_record(envelope, values, blobs);
  ASSERT_TRUE(bytes);
  const auto row = decode_stored_row(*bytes, blobs);
  ASSERT_TRUE(row) << error_text(row);
  EXPECT_EQ(row->envelope, envelope);
  EXPECT_EQ(row->values, values);
}

TEST(RowRecord, SixteenByteTextsStayInlineSeventeenGoToTheStore) {
  BlobStore blobs = create_memory_blob_store();
  const auto inline16 = encode_record_body(std::vector<Value>{text(std::string(16, 'a'))}, blobs);
  const auto stored17 = encode_record_body(std::vector<Value>{text(std::string(17, 'a'))}, blobs);
  ASSERT_TRUE(inline16);
  ASSERT_TRUE(stored17);
  // 2 count bytes, then tag 2, a u16 length and 16 payload bytes make 21; the stored form is the
  // count, tag 4 and a u64 index, 11 bytes.
  EXPECT_EQ(inline16->size(), 2u + 19u);
  EXPECT_EQ((*inline16)[2], 2);
  EXPECT_EQ(stored17->size(), 2u + 9u);
  EXPECT_EQ((*stored17)[2], 4);
  EXPECT_EQ(blobs.entry_count(), 1u);
  // Blobs follow the same 17-byte cutoff, stored under tag 5.
  const auto blob17 = encode_record_body(std::vector<Value>{blob(17, 1)}, blobs);
  EXPECT_EQ((*blob17)[2], 5);
}

TEST(RowRecord, RepeatedLongTextSharesOneStoreEntry) {
  BlobStore blobs = create_memory_blob_store();
  const std::vector<Value> row = {text(std::string(20, 'q'))};
  // The second encode finds the same contents already stored and writes the same index, so both
  // bodies match and the store keeps one entry.
  const auto a = encode_record_body(row, blobs);
  const auto b = encode_record_body(row, blobs);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(blobs.entry_count(), 1u);
}

TEST(RowRecord, EmptyAndNullRowsHaveTheirMinimalSizes) {
  BlobStore blobs = create_memory_blob_store();
  const auto empty = encode_row_record({}, std::vector<Value>{}, blobs);
  ASSERT_TRUE(empty);
  // 26 is the 24-byte envelope plus the 2-byte count; one Null adds only its tag byte.
  EXPECT_EQ(empty->size(), 26u);
  EXPECT_EQ(decode_stored_row(*empty, blobs)->values.size(), 0u);
  const auto one_null = encode_row_record({}, std::vector<Value>{Value::null()}, blobs);
  EXPECT_EQ(one_null->size(), 27u);
}

TEST(RowRecord, SizeCheckMatchesEncodedSizeAtThePageLimit) {
  // 26 + 4038 one-byte Nulls = 4064, kMaxRecordSize, exactly what an empty row page takes once its
  // 4-byte slot is paid from the 4068 free bytes.
  std::vector<Value> nulls(4038);
  EXPECT_TRUE(check_record_fits_page(nulls));
  BlobStore blobs = create_memory_blob_store();
  const auto encoded = encode_row_record({}, nulls, blobs);
  ASSERT_EQ(encoded->size(), 4064u);
  Page page = create_row_page(1);
  // Inserting the encoded record into a fresh page confirms the limit the check enforces is one
  // the page can hold.
  EXPECT_TRUE(insert_row_slot(page, *encoded));

  // A 4039th Null makes 4065 bytes, one over the limit, and the error reports that measured size.
  nulls.emplace_back();
  EXPECT_EQ(error_text(check_record_fits_page(nulls)),
            "schema error: record of 4065 bytes exceeds page capacity (4064)");
}

TEST(RowRecord, SizeCheckCountsEachFieldKind) {
  // 26 + 9 + 17 + (3 + 16) + 9 + (3 + 0) + 9 = 92
  const std::vector<Value> row = {
      Value::integer(1),          Value::decimal(1), text(std::string(16, 'a')),
      text(std::string(17, 'a')), Value::blob({}),   blob(5000, 1)};
  // The 5000-byte blob costs only its 9-byte store reference, so this row is far under the limit.
  EXPECT_TRUE(check_record_fits_page(row));
  std::vector<Value> big(450, text(std::string(16, 'a')));  // 26 + 450 * 19 = 8576
  EXPECT_EQ(error_text(check_record_fits_page(big)),
            "schema error: record of 8576 bytes exceeds page capacity (4064)");
  // An empty row is 26 bytes and passes.
  EXPECT_TRUE(check_record_fits_page({}));
}

// The check passes narrow rows without measuring them; at the width where the widest fields
// (16-byte inline texts and blobs, 19 bytes each) stop fitting it must measure, and for rows of
// generated kinds around that width it must agree with the encoded size.
TEST(RowRecord, SizeCheckAgreesWithTheEncodedSizeAroundTheWidestRowThatAlwaysFits) {
  std::vector<Value> widest(212, text(std::string(16, 'a')));  // 26 + 212 * 19 = 4054
  EXPECT_TRUE(check_record_fits_page(widest));
  widest.push_back(blob(16, 1));  // 4073
  EXPECT_EQ(error_text(check_record_fits_page(widest)),
            "schema error: record of 4073 bytes exceeds page capacity (4064)");

  // Each round encodes for real and compares the check's verdict with the actual encoded size
  // rather than with a second formula.
  BlobStore blobs = create_memory_blob_store();
  std::mt19937_64 random(41);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    // With 9 bytes per Int, 17 per Decimal (3 in 8), 19 per inline blob and 17 to 19 or 9 per
    // text, a field averages about 15.8 bytes, so 220 fields come to roughly 3500 bytes and 289 to
    // roughly 4590, straddling 4064.
    std::vector<Value> row(220 + random() % 70);
    for (Value& v : row) {
      switch (random() % 8) {
        case 0:
          v = Value::integer(3);
          break;
        case 1:
        case 2:
        case 3:
          v = Value::decimal(1);
          break;
        case 4:
          v = blob(16, 2);
          break;
        default:
          v = text(std::string(14 + random() % 4, 'b'));  // 17 inline bytes up to 19, or stored
      }
    }
    const auto encoded = encode_row_record({}, row, blobs);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(check_record_fits_page(row).has_value(), encoded->size() <= kMaxRecordSize)
        << "round " << round << ", " << encoded->size() << " bytes";
    refused += encoded->size() > kMaxRecordSize ? 1 : 0;
  }
  // Both bounds make sure fitting and refused rows each occur often enough to exercise the
  // comparison.
  EXPECT_GT(refused, 50);
  EXPECT_LT(refused, 250);
}

TEST(RowRecord, TooManyColumnsIsRefusedByCheckAndEncoder) {
  // 65536 fields is one more than the u16 field count can express, and the check and the encoder
  // report the same error.
  const std::vector<Value> row(65536);
  EXPECT_EQ(error_text(check_record_fits_page(row)), "schema error: too many columns (max 65535)");
  BlobStore blobs = create_memory_blob_store();
  EXPECT_EQ(error_text(encode_record_body(row, blobs)),
            "schema error: too many columns (max 65535)");
}

TEST(RowRecord, DecoderReportsEachCorruptionWithItsText) {
  BlobStore blobs = create_memory_blob_store();
  // Entry 0 holds bytes that are not UTF-8, so the stored-text case can point a tag 4 field at it.
  ASSERT_TRUE(blobs.put_blob(Bytes{0xFF, 0xFE}));  // entry 0: not UTF-8
  struct Case {
    const char* name;
    Bytes body;
    const char* text;
  };
  // Every body starts with a little-endian u16 count; each case cuts or corrupts the first field
  // at a different read, and the expected text names that read. In "huge count" the count is
  // 65535, two Null tags follow, and the third tag is missing.
  const Case cases[] = {
      {"empty body", {}, "data corruption: record: truncated u16"},
      {"one byte", {1}, "data corruption: record: truncated u16"},
      {"count without fields", {1, 0}, "data corruption: record: truncated at field tag"},
      {"int missing a byte",
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       "data corruption: record: truncated u64"},
      {"decimal short", {1, 0, 6, 1, 2, 3}, "data corruption: record: truncated i128"},
      {"inline length short", {1, 0, 2, 5}, "data corruption: record: truncated u16"},
      {"inline payload short",
       {1, 0, 3, 5, 0, 'a', 'b'},
       "data corruption: record: truncated inline payload"},
      {"inline bad utf-8",
       {1, 0, 2, 2, 0, 0xC0, 0x80},
       "data corruption: record: invalid utf-8 text"},
      {"store index short", {1, 0, 4, 0, 0, 0}, "data corruption: record: truncated u64"},
      {"store index missing",
       {1, 0, 5, 7, 0, 0, 0, 0, 0, 0, 0},
       "content-addressable storage miss for hash id 7"},
      {"store text bad utf-8",
       {1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0},
       "data corruption: record: invalid utf-8 in CAS"},
      {"tag 7", {1, 0, 7}, "data corruption: record: bad field tag 0x07"},
      {"tag 255", {2, 0, 0, 0xFF}, "data corruption: record: bad field tag 0xFF"},
      {"huge count", {0xFF, 0xFF, 0, 0}, "data corruption: record: truncated at field tag"},
  };
  for (const Case& c : cases) {
    // decode_row_record takes the bare body, count first, with no envelope.
    EXPECT_EQ(error_text(decode_row_record(c.body, blobs)), c.text) << c.name;
  }
}

TEST(RowRecord, DecoderAcceptsLongInlinePayloadsStoredBlobsAndTrailingBytes) {
  BlobStore blobs = create_memory_blob_store();
  ASSERT_TRUE(blobs.put_blob(Bytes{0xFF, 0xFE}));
  // A count of 3, then an inline blob whose length of 20 exceeds what the encoder keeps inline:
  // the decoder accepts any inline length that fits the body.
  Bytes body = {3, 0, 3, 20, 0};
  body.insert(body.end(), 20, 9);
  body.insert(body.end(), {5, 0, 0, 0, 0, 0, 0, 0, 0});  // stored blob: any bytes
  body.insert(body.end(), {0, 0xEE, 0xEE});              // Null, then ignored bytes
  const auto values = decode_row_record(body, blobs);
  ASSERT_TRUE(values) << error_text(values);
  EXPECT_EQ(*values, (std::vector<Value>{blob(20, 9), Value::blob({0xFF, 0xFE}), Value::null()}));
}

TEST(RowRecord, StoredRowShorterThanEnvelopeIsBufferTooSmall) {
  BlobStore blobs = create_memory_blob_store();
  // 23 bytes cannot hold the 24-byte envelope; 24 bytes hold it with an empty body, so the failure
  // moves to the count read.
  EXPECT_EQ(error_text(decode_stored_row(Bytes(23, 0), blobs)),
            "buffer too small: needed 24 bytes, got 23");
  EXPECT_EQ(error_text(decode_stored_row(Bytes(24, 0), blobs)),
            "data corruption: record: truncated u16");
}

TEST(RowRecord, DecodeIntoLeavesNoPartialListAndReusesTheList) {
  BlobStore blobs = create_memory_blob_store();
  std::vector<Value> out = {Value::integer(1)};
  // Count 2, a Null, then tag 9: the decode fails on the second field after decoding the first,
  // yet out ends empty, holding neither the Null nor its old Int.
  const Bytes bad = {2, 0, 0, 9};
  EXPECT_FALSE(decode_row_record_into(bad, blobs, out));
  EXPECT_TRUE(out.empty());
  const Bytes good = {1, 0, 0};
  EXPECT_TRUE(decode_row_record_into(good, blobs, out));
  EXPECT_EQ(out, std::vector<Value>{Value::null()});
}

// One list reused across rows whose width and field kinds change decodes each row exactly as a
// fresh decode does (values overwritten in place, extra values dropped, missing ones added).
TEST(RowRecord, ReusedListMatchesFreshDecodeAcrossChangingRows) {
  BlobStore blobs = create_memory_blob_store();
  // Consecutive rows change width and swap kinds at the same position, including an empty row, so
  // the reused list must grow, shrink and change kinds in place.
  const std::vector<std::vector<Value>> rows = {
      {Value::integer(1), text("short"), Value::null()},
      {text("now text"), Value::integer(-7), Value::decimal(5), blob(3, 1)},
      {Value::integer(INT64_MIN)},
      {},
      {blob(20, 2), text(std::string(30, 'x')), Value::integer(INT64_MAX), text("")},
      {Value::null(), Value::null(), text("é"), Value::integer(0), Value::decimal(-1)},
      {Value::integer(3), text("ab")},
  };
  std::vector<Value> reused;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto body = encode_record_body(rows[i], blobs);
    ASSERT_TRUE(body) << error_text(body);
    ASSERT_TRUE(decode_row_record_into(*body, blobs, reused)) << "row " << i;
    EXPECT_EQ(reused, rows[i]) << "row " << i;
    const auto fresh = decode_row_record(*body, blobs);
    ASSERT_TRUE(fresh) << error_text(fresh);
    EXPECT_EQ(*fresh, reused) << "row " << i;
  }
}

// A field the mask leaves unread is stepped over by its length: its tag and its length must
// still fit the body (the same errors as a full decode), but its contents (UTF-8, the blob
// store) are not looked at. A field the mask reads fails exactly as in a full decode.
TEST(RowRecord, MaskedDecodeChecksOnlyTheFramingOfUnreadFields) {
  BlobStore blobs = create_memory_blob_store();
  ASSERT_TRUE(blobs.put_blob(Bytes{0xFF, 0xFE}));  // entry 0: not UTF-8
  struct Case {
    const char* name;
    Bytes body;        // one field, then an Int 5
    const char* full;  // the full decode's error
    bool unread_ok;    // the decode with field 0 unread succeeds (as Null, 5)
  };
  // Builds count 2, the given first field, then an Int 5; cases written out in full are instead
  // cut inside their first field, so no second field exists.
  const auto body = [](std::initializer_list<uint8_t> field) {
    Bytes b = {2, 0};
    for (const uint8_t byte : field) b.push_back(byte);
    for (const uint8_t byte : {1, 5, 0, 0, 0, 0, 0, 0, 0}) b.push_back(byte);
    return b;
  };
  const Case cases[] = {
      {"inline bad utf-8", body({2, 2, 0, 0xC0, 0x80}),
       "data corruption: record: invalid utf-8 text", true},
      {"store index missing", body({5, 7, 0, 0, 0, 0, 0, 0, 0}),
       "content-addressable storage miss for hash id 7", true},
      {"store text bad utf-8", body({4, 0, 0, 0, 0, 0, 0, 0, 0}),
       "data corruption: record: invalid utf-8 in CAS", true},
      {"bad tag", body({7}), "data corruption: record: bad field tag 0x07", false},
      {"inline payload past the body",
       {2, 0, 3, 40, 0, 'a'},
       "data corruption: record: truncated inline payload",
       false},
      {"inline length cut", {2, 0, 2, 5}, "data corruption: record: truncated u16", false},
      {"int cut", {2, 0, 1, 0, 0}, "data corruption: record: truncated u64", false},
      {"stored index cut", {2, 0, 4, 0, 0}, "data corruption: record: truncated u64", false},
      {"decimal cut", {2, 0, 6, 1, 2, 3}, "data corruption: record: truncated i128", false},
  };
  // A mask byte of 0 leaves that field unread; the decode still yields it, as Null.
  const uint8_t skip_first[] = {0, 1};
  const uint8_t read_both[] = {1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(decode_row_record(c.body, blobs)), c.full);
    std::vector<Value> out;
    EXPECT_EQ(error_text(decode_row_record_into(c.body, blobs, out, read_both)), c.full);
    // out is the list the failing read_both decode left behind, so the skipped decode also runs on
    // a reused list.
    const Status skipped = decode_row_record_into(c.body, blobs, out, skip_first);
    if (c.unread_ok) {
      ASSERT_TRUE(skipped) << error_text(skipped);
      EXPECT_EQ(out, (std::vector<Value>{Value::null(), Value::integer(5)}));
    } else {
      EXPECT_EQ(error_text(skipped), c.full);
      // A framing fault in an unread field fails the whole decode and again leaves no partial
      // list.
      EXPECT_TRUE(out.empty());
    }
  }
}

// Generated rows of every field kind, decoded into one reused list under changing masks: each
// read field equals the full decode's value, each unread one is Null, fields past a short mask
// are read.
TEST(RowRecord, MaskedDecodeAgreesWithFullDecodeOnTheFieldsItReads) {
  BlobStore blobs = create_memory_blob_store();
  std::mt19937_64 random(17);
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(random() % n); };
  const auto value = [&]() -> Value {
    switch (pick(6)) {
      case 0:
        return Value::null();
      case 1:
        return Value::integer(static_cast<int64_t>(random()));
      case 2:
        return Value::decimal(static_cast<int64_t>(random() % 1000000000));
      case 3:
        return text(std::string(pick(30), static_cast<char>('a' + pick(26))));
      case 4:
        return blob(pick(30), static_cast<uint8_t>(pick(256)));
      default:
        return text("é" + std::string(pick(20), 'z'));
    }
  };
  std::vector<Value> reused;
  for (int round = 0; round < 400; ++round) {
    std::vector<Value> row(pick(8));
    for (Value& v : row) v = value();
    // The mask is 0 to row.size() + 1 bytes long, so it may be empty, cover part of the row, or
    // run past it.
    std::vector<uint8_t> mask(pick(row.size() + 2));
    for (uint8_t& m : mask) m = static_cast<uint8_t>(pick(2));
    const auto encoded = encode_record_body(row, blobs);
    ASSERT_TRUE(encoded) << error_text(encoded);
    ASSERT_TRUE(decode_row_record_into(*encoded, blobs, reused, mask)) << "round " << round;
    ASSERT_EQ(reused.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      // A field is read when the mask does not reach it or marks it nonzero.
      const bool read = i >= mask.size() || mask[i] != 0;
      EXPECT_EQ(reused[i], read ? row[i] : Value::null()) << "round " << round << " field " << i;
    }
  }
}

// The encoder writes each body in place after sizing it; a plain writer that appends field by
// field, as the layout reads, must give the same bytes and the same blob-store entries for
// generated rows of every kind and length (inline and stored texts and blobs, repeats included),
// into fresh and reused buffers.
TEST(RowRecord, InPlaceEncoderMatchesAFieldByFieldWriter) {
  BlobStore blobs = create_memory_blob_store();
  BlobStore reference_blobs = create_memory_blob_store();
  std::mt19937_64 random(29);
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(random() % n); };
  const auto value = [&]() -> Value {
    switch (pick(7)) {
      case 0:
        return Value::null();
      case 1:
        return Value::integer(static_cast<int64_t>(random()));
      case 2:
        return Value::decimal(static_cast<i128>(static_cast<int64_t>(random())) * 1000003);
      case 3:
        return text(std::string(pick(24), static_cast<char>('a' + pick(3))));
      case 4:
        return blob(pick(24), static_cast<uint8_t>(pick(3)));
      case 5:
        return text("\xC3\xA9" + std::string(pick(18), 'q'));
      default:
        return Value::integer(static_cast<int64_t>(pick(100)) - 50);
    }
  };
  // Builds the expected bytes separately: envelope, u16 count, then each value's tag and payload
  // appended in order, with texts and blobs inline when at most kMaxInlineBytes long and in
  // reference_blobs otherwise.
  const auto reference = [&](const RowEnvelope& envelope, const std::vector<Value>& row) {
    Bytes out(kRowEnvelopeSize);
    encode_row_envelope(envelope, out.data());
    append_le<uint16_t>(out, static_cast<uint16_t>(row.size()));
    for (const Value& v : row) {
      switch (v.kind()) {
        case ValueKind::Null:
          out.push_back(0);
          break;
        case ValueKind::Int:
          out.push_back(1);
          append_le<uint64_t>(out, static_cast<uint64_t>(v.as_int()));
          break;
        case ValueKind::Decimal:
          out.push_back(6);
          append_le<u128>(out, static_cast<u128>(v.as_decimal()));
          break;
        case ValueKind::Text:
        case ValueKind::Blob: {
          const Bytes bytes =
              v.is_text() ? Bytes(v.as_text().begin(), v.as_text().end()) : v.as_blob();
          if (bytes.size() <= kMaxInlineBytes) {
            out.push_back(v.is_text() ? 2 : 3);
            append_le<uint16_t>(out, static_cast<uint16_t>(bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.end());
          } else {
            // reference_blobs sees each long content in the same first-seen order as blobs does,
            // and both stores share repeats, so the indices it returns match those the encoder
            // writes.
            const auto index = reference_blobs.put_blob(bytes);
            EXPECT_TRUE(index);
            out.push_back(v.is_text() ? 4 : 5);
            append_le<uint64_t>(out, index ? *index : 0);
          }
          break;
        }
      }
    }
    return out;
  };
  // One buffer carried across rounds of different sizes checks that encode_row_record_into
  // replaces, not appends to, the previous record.
  std::vector<uint8_t> reused;
  for (int round = 0; round < 2000; ++round) {
    std::vector<Value> row(pick(12));
    for (Value& v : row) v = value();
    // The second envelope field is zero about half the time, so both zero and nonzero values are
    // written.
    const RowEnvelope envelope{random(), pick(2) == 0 ? 0 : random(), 0};
    const Bytes expected = reference(envelope, row);

    const auto fresh = encode_row_record(envelope, row, blobs);
    ASSERT_TRUE(fresh) << error_text(fresh);
    EXPECT_EQ(*fresh, expected) << "round " << round;
    ASSERT_TRUE(encode_row_record_into(reused, envelope, row, blobs));
    EXPECT_EQ(reused, expected) << "round " << round;

    // The third encode of the same row adds nothing to blobs because every long content is already
    // there, so the entry counts still agree.
    const auto body = encode_record_body(row, blobs);
    ASSERT_TRUE(body) << error_text(body);
    EXPECT_EQ(*body, Bytes(expected.begin() + kRowEnvelopeSize, expected.end()));
    ASSERT_EQ(blobs.entry_count(), reference_blobs.entry_count()) << "round " << round;
  }
  // More than 10 entries shows the generated rows did reach the stored tags.
  EXPECT_GT(blobs.entry_count(), 10u);
}

}  // namespace
}  // namespace zq
