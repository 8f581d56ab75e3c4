// Locating a record's fields against decoding it: on generated bodies, whole and damaged, under
// generated masks, a body is located exactly when the masked decode succeeds without reading the
// blob store and gives the expected field count, and every located Int is the decoded one.
#include "storage/record_fields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "storage/record.h"

namespace zq {
namespace {

using Bytes = std::vector<uint8_t>;

Value generated_value(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0:
      return Value::null();
    case 1:
      return Value::decimal(static_cast<i128>(rng() % 1000) * 1000 - 7);
    case 2:
      return Value::text(std::string(rng() % 24, static_cast<char>('a' + rng() % 26)));
    case 3:
      return Value::blob(Value::Bytes(rng() % 24, static_cast<uint8_t>(rng())));
    case 4:
      return Value::text("\xC3\xA9" + std::string(rng() % 5, 'z'));
    default:
      return Value::integer(static_cast<int64_t>(rng()));
  }
}

// One random change of the body: a byte overwritten (often a tag or a length), the end cut, or
// an invalid UTF-8 byte put into the first inline text.
void damage(Bytes& body, std::mt19937_64& rng) {
  if (body.empty()) return;
  switch (rng() % 4) {
    case 0:
      body[rng() % body.size()] = static_cast<uint8_t>(rng());
      break;
    case 1:
      body[rng() % body.size()] = static_cast<uint8_t>(rng() % 9);
      break;
    case 2:
      body.resize(rng() % body.size());
      break;
    default:
      for (size_t i = 2; i + 3 < body.size(); ++i) {
        if (body[i] == 2 && body[i + 1] > 0 && body[i + 2] == 0) {
          body[i + 3] = 0xFF;
          break;
        }
      }
  }
}

TEST(RecordFields, LocatesExactlyTheBodiesTheMaskedDecodeReadsWithoutTheBlobStore) {
  BlobStore blobs = create_memory_blob_store();  // takes the long texts and blobs
  const BlobStore no_blobs = create_memory_blob_store();
  std::mt19937_64 rng(23);
  int located = 0;
  int refused = 0;
  RecordFields fields;  // reused, as a scan reuses it
  std::vector<Value> decoded;
  for (int round = 0; round < 4000; ++round) {
    std::vector<Value> row(rng() % 7);
    for (Value& v : row) v = generated_value(rng);
    const auto encoded = encode_record_body(row, blobs);
    ASSERT_TRUE(encoded.has_value());
    Bytes body = *encoded;
    const bool damaged = rng() % 3 == 0;
    if (damaged) damage(body, rng);
    std::vector<uint8_t> mask(rng() % (row.size() + 2));
    for (uint8_t& m : mask) m = static_cast<uint8_t>(rng() % 2);
    // The column count the caller expects: usually the row's, sometimes another.
    const size_t columns = rng() % 8 == 0 ? rng() % 8 : row.size();
    SCOPED_TRACE("round " + std::to_string(round));

    // Decoding with an empty blob store fails exactly when the decode reads a stored field.
    const bool found = fields.locate(body, mask, columns);
    const Status st = decode_row_record_into(body, no_blobs, decoded, mask);
    ASSERT_EQ(found, st.has_value() && decoded.size() == columns);
    if (!found) {
      ++refused;
      continue;
    }
    ++located;
    // Every field the decode reads is an Int exactly when located as one, with its value; an
    // unread Int of an undamaged body is located with the value stored.
    for (size_t i = 0; i < columns; ++i) {
      int64_t v = 0;
      const bool is_int = fields.int_at(i, v);
      const bool read = i >= mask.size() || mask[i] != 0;
      if (read) {
        ASSERT_EQ(is_int, decoded[i].is_int()) << "field " << i;
        if (is_int) {
          EXPECT_EQ(v, decoded[i].as_int()) << "field " << i;
        }
      } else if (!damaged) {
        ASSERT_EQ(is_int, row[i].is_int()) << "field " << i;
        if (is_int) {
          EXPECT_EQ(v, row[i].as_int()) << "field " << i;
        }
      }
    }
  }
  EXPECT_GT(located, 1000);
  EXPECT_GT(refused, 500);
}

TEST(RecordFields, RefusesEachFaultTheDecoderReports) {
  const uint8_t read_all[] = {1, 1};
  const uint8_t skip_first[] = {0, 1};
  struct Case {
    const char* name;
    Bytes body;         // two fields
    bool located_read;  // with every field read
    bool located_skip;  // with the first field unread
  };
  const Case cases[] = {
      {"two ints", {2, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0}, true, true},
      {"inline text bad utf-8", {2, 0, 2, 1, 0, 0xFF, 0}, false, true},
      {"stored text", {2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"stored blob", {2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"bad tag", {2, 0, 7, 0}, false, false},
      {"int cut", {2, 0, 1, 0, 0}, false, false},
      {"decimal cut", {2, 0, 6, 0, 0, 0}, false, false},
      {"inline payload past the body", {2, 0, 3, 9, 0, 1}, false, false},
      {"one field short", {2, 0, 0}, false, false},
      {"three fields", {3, 0, 0, 0, 0}, false, false},
      {"trailing bytes", {2, 0, 0, 0, 0xEE}, true, true},
  };
  RecordFields fields;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields.locate(c.body, read_all, 2), c.located_read);
    EXPECT_EQ(fields.locate(c.body, skip_first, 2), c.located_skip);
  }
}

}  // namespace
}  // namespace zq
