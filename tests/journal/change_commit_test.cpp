/*
 * Checks the binary and JSON forms of a change commit. encode_change_commit lays out the magic
 * "ZQCHG001", then sequence, before_tx, after_tx and the manifest length as little-endian u64s,
 * then the manifest, a page count with each page as an id plus 4096 bytes, and a blob count with
 * each blob as a 64-character hash, a length and the content. It refuses records above a byte
 * limit. decode_change_commit reads that layout back or fails with data-corruption texts, and it
 * passes input without the magic to the JSON reader. serialize_change_commit writes compact JSON,
 * and read_change_commit_json reads that JSON as an object or a positional array, checking only
 * its shape.
 */
#include "journal/change_commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "journal/change_commit_json.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A hand-built binary record: the fixed prefix with manifest length m and the manifest bytes.
std::vector<uint8_t> prefix(std::string_view manifest) {
  // The 8 magic bytes plus four little-endian u64 fields make a 40-byte prefix, so the manifest
  // starts at offset 40.
  std::vector<uint8_t> out = bytes_of("ZQCHG001");
  append_le<uint64_t>(out, 7);   // sequence
  append_le<uint64_t>(out, 10);  // before_tx
  append_le<uint64_t>(out, 12);  // after_tx
  append_le<uint64_t>(out, manifest.size());
  out.insert(out.end(), manifest.begin(), manifest.end());
  return out;
}

void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  append_le<uint64_t>(out, v);
}

// Two full pages and two blobs, one of them empty, so the size arithmetic covers both a non-empty
// blob and a zero-length blob.
ChangeCommit sample_commit() {
  ChangeCommit c;
  c.sequence = 3;
  c.before_tx = 40;
  c.after_tx = 44;
  c.manifest = bytes_of("{\"format_version\":8}");
  PageChange p0{2, std::vector<uint8_t>(4096, 0xab)};
  PageChange p1{9, std::vector<uint8_t>(4096, 0x01)};
  c.pages = {p0, p1};
  c.blobs = {BlobChange{std::string(64, 'a'), bytes_of("blob content")},
             BlobChange{std::string(64, '0'), {}}};
  return c;
}

TEST(ChangeCommitTest, EncodesTheDocumentedLayoutAndDecodesBack) {
  ChangeCommit c = sample_commit();
  std::vector<uint8_t> bytes = encode_change_commit(c, UINT64_MAX).value();
  const size_t m = c.manifest.size();
  // Each page is an 8-byte id plus 4096 bytes (4104 in all), and each blob is a 64-byte hash, an
  // 8-byte length and its content. With m = 20 the total is 40 + 20 + 8 + 8208 + 8 + 84 + 72 =
  // 8440.
  ASSERT_EQ(bytes.size(), 40 + m + 8 + 2 * 4104 + 8 + (64 + 8 + 12) + (64 + 8));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZQCHG001");
  EXPECT_EQ(load_u64(&bytes[8]), 3u);
  EXPECT_EQ(load_u64(&bytes[16]), 40u);
  EXPECT_EQ(load_u64(&bytes[24]), 44u);
  EXPECT_EQ(load_u64(&bytes[32]), m);
  EXPECT_EQ(load_u64(&bytes[40 + m]), 2u);
  EXPECT_EQ(load_u64(&bytes[48 + m]), 2u);             // first page id
  EXPECT_EQ(load_u64(&bytes[48 + m + 2 * 4104]), 2u);  // blob count
  Result<ChangeCommit> back = decode_change_commit(bytes);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, c);

  ChangeCommit empty;
  std::vector<uint8_t> smallest = encode_change_commit(empty, UINT64_MAX).value();
  // An empty commit is the 40-byte prefix plus a zero page count and a zero blob count, 56 bytes
  // in all.
  EXPECT_EQ(smallest.size(), 56u);
  EXPECT_EQ(decode_change_commit(smallest).value(), empty);
}

TEST(ChangeCommitTest, EncodingFitsALimitOfExactlyItsLength) {
  ChangeCommit c = sample_commit();
  const uint64_t length = encode_change_commit(c, UINT64_MAX).value().size();
  // The limit is inclusive. A record exactly at the limit encodes, one byte less fails with the
  // resource-limit text, and 55 is below the smallest record of 56.
  EXPECT_TRUE(encode_change_commit(c, length));
  EXPECT_EQ(error_text(encode_change_commit(c, length - 1)),
            "query resource limit exceeded: commit record exceeds transaction budget: commit "
            "record byte limit");
  EXPECT_FALSE(encode_change_commit(ChangeCommit{}, 55));
}

TEST(ChangeCommitTest, MalformedBinaryRecordsAreRefusedWithTheirMessages) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"40 bytes, no page count", prefix(""), "truncated binary commit"});
  {
    std::vector<uint8_t> b = prefix("abc");
    b.resize(b.size() - 1);
    cases.push_back({"manifest cut", b, "truncated binary commit"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, 1);
    b.resize(b.size() + 4103);
    // The page count is checked against the bytes left before any page is read. One page needs
    // 4104 bytes, so 4103 fails as a bad count, while 4104 passes the count check and then lacks
    // the blob count.
    cases.push_back({"P = 1 with 4103 bytes left", b, "invalid binary commit page count"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, 1);
    b.resize(b.size() + 4104);
    cases.push_back({"P = 1, B missing", b, "truncated binary commit"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, UINT64_MAX);  // a forged count must not reserve anything
    cases.push_back({"P forged", b, "invalid binary commit page count"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, 0);
    append_u64(b, 1);
    b.resize(b.size() + 71);
    // Each blob likewise needs at least 72 bytes for its hash and length, so one blob with 71
    // bytes left is a bad count.
    cases.push_back({"B = 1 with 71 bytes left", b, "invalid binary commit blob count"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, 0);
    append_u64(b, 1);
    std::string hash(64, 'a');
    // One non-hex character anywhere in the 64-character hash refuses the record.
    hash[10] = 'g';
    b.insert(b.end(), hash.begin(), hash.end());
    append_u64(b, 0);
    cases.push_back({"hash with g", b, "invalid binary commit blob hash"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, 0);
    append_u64(b, 1);
    std::string hash(64, 'a');
    b.insert(b.end(), hash.begin(), hash.end());
    append_u64(b, 5);
    b.push_back('x');
    cases.push_back({"blob content cut", b, "truncated binary commit"});
  }
  {
    std::vector<uint8_t> b = prefix("");
    append_u64(b, 0);
    append_u64(b, 0);
    b.push_back(0);
    cases.push_back({"one trailing byte", b, "trailing binary commit data"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(decode_change_commit(c.bytes)), std::string("data corruption: ") + c.error)
        << c.name;
  }
}

TEST(ChangeCommitTest, EdgeRecordsThatDecode) {
  std::vector<uint8_t> b = prefix("");
  append_u64(b, 0);
  append_u64(b, 1);
  // Mixed-case hex is accepted and kept as written, and a blob of length 0 needs exactly 72 bytes
  // after the blob count.
  std::string hash = "0123456789ABCDEFabcdef" + std::string(42, 'F');  // upper case is kept
  b.insert(b.end(), hash.begin(), hash.end());
  append_u64(b, 0);  // L = 0: exactly 72 bytes after B
  Result<ChangeCommit> r = decode_change_commit(b);
  ASSERT_TRUE(r) << error_text(r);
  // The binary form carries no schema field, and the decoder sets schema_version to 1; sequence 7
  // comes from prefix().
  EXPECT_EQ(r->schema_version, 1u);
  EXPECT_EQ(r->sequence, 7u);
  ASSERT_EQ(r->blobs.size(), 1u);
  EXPECT_EQ(r->blobs[0].hash, hash);
  EXPECT_TRUE(r->blobs[0].bytes.empty());
}

TEST(ChangeCommitTest, EveryCutOfAValidRecordFailsCleanly) {
  std::vector<uint8_t> full = encode_change_commit(sample_commit(), UINT64_MAX).value();
  // Starting at 8 keeps the magic intact, so every cut goes to the binary reader, and every cut
  // must fail with a corruption error.
  for (size_t n = 8; n < full.size(); ++n) {
    Result<ChangeCommit> r = decode_change_commit(std::span<const uint8_t>(full.data(), n));
    ASSERT_FALSE(r) << n;
    ASSERT_TRUE(r.error().is(ErrorKind::Corruption)) << n << ": " << error_text(r);
  }
}

TEST(ChangeCommitTest, InputWithoutTheMagicIsReadAsJson) {
  // Seven bytes cannot hold the magic, and a different eighth byte does not match it, so both
  // inputs go to the JSON reader and fail with manifest errors.
  EXPECT_EQ(error_text(decode_change_commit(bytes_of("ZQCHG00"))),
            "manifest error: expected value at line 1 column 1");
  EXPECT_EQ(error_text(decode_change_commit(bytes_of("ZQCHG002"))),
            "manifest error: expected value at line 1 column 1");
  EXPECT_EQ(error_text(decode_change_commit(bytes_of("{}"))),
            "manifest error: missing field `schema_version` at line 1 column 2");
  ChangeCommit c = sample_commit();
  // Whitespace after the JSON is allowed, and the JSON form gives back the same commit.
  std::string json = serialize_change_commit(c) + " \n";
  EXPECT_EQ(decode_change_commit(bytes_of(json)).value(), c);
}

TEST(ChangeCommitJsonTest, WritesCompactJsonInKeyOrder) {
  ChangeCommit c;
  c.sequence = 5;
  c.before_tx = 812;
  c.after_tx = 815;
  c.manifest = {0, 17, 255};
  c.pages = {PageChange{4, {1, 2}}};
  c.blobs = {BlobChange{"ab", {200}}};
  // Keys follow a fixed order with no spaces, and byte vectors become arrays of numbers. A stream
  // is a JSON array of such objects, written as [] when empty.
  EXPECT_EQ(serialize_change_commit(c),
            "{\"schema_version\":1,\"sequence\":5,\"before_tx\":812,\"after_tx\":815,"
            "\"manifest\":[0,17,255],\"pages\":[{\"page_id\":4,\"bytes\":[1,2]}],"
            "\"blobs\":[{\"hash\":\"ab\",\"bytes\":[200]}]}");
  EXPECT_EQ(serialize_change_stream({}), "[]");
  ChangeCommit empty;
  std::vector<ChangeCommit> two = {empty, empty};
  two[1].sequence = 1;
  EXPECT_EQ(serialize_change_stream(two),
            "[{\"schema_version\":1,\"sequence\":0,\"before_tx\":0,\"after_tx\":0,\"manifest\":[],"
            "\"pages\":[],\"blobs\":[]},{\"schema_version\":1,\"sequence\":1,\"before_tx\":0,"
            "\"after_tx\":0,\"manifest\":[],\"pages\":[],\"blobs\":[]}]");
}

TEST(ChangeCommitJsonTest, ReaderTakesObjectsOrArraysAndChecksOnlyForm) {
  // The positional form lists the seven fields in the same order as the object keys. Schema 2, a
  // 3-byte page and a non-hex hash are all accepted because the reader checks only the shape.
  const std::string as_arrays =
      "[2, 5, 1, 2, [104,105], [[7, [1,2,3]]], [[\"not hex at all\", []]]]";
  Result<ChangeCommit> r = read_change_commit_json(bytes_of(as_arrays));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->schema_version, 2u);  // taken as read
  EXPECT_EQ(r->manifest, bytes_of("hi"));
  ASSERT_EQ(r->pages.size(), 1u);
  EXPECT_EQ(r->pages[0].bytes, (std::vector<uint8_t>{1, 2, 3}));  // any length
  EXPECT_EQ(r->blobs[0].hash, "not hex at all");

  const std::string with_unknown =
      "{\"extra\":{\"x\":1},\"schema_version\":1,\"sequence\":1,\"before_tx\":0,\"after_tx\":0,"
      "\"manifest\":[],\"pages\":[],\"blobs\":[]}";
  EXPECT_TRUE(read_change_commit_json(bytes_of(with_unknown)));

  struct Case {
    const char* json;
    const char* error;
  };
  // Each case breaks the shape once: a duplicate or missing field, a number outside u32, u64 or
  // u8, a wrong type, six elements instead of seven, or anything after the value.
  const Case cases[] = {
      {"{\"schema_version\":1,\"schema_version\":1}", "duplicate field `schema_version`"},
      {"{\"schema_version\":1,\"sequence\":1,\"before_tx\":0,\"after_tx\":0,\"manifest\":[],"
       "\"pages\":[{\"page_id\":1}],\"blobs\":[]}",
       "missing field `bytes`"},
      {"[4294967296,1,0,0,[],[],[]]", "invalid value: integer `4294967296`, expected u32"},
      {"[1,-1,0,0,[],[],[]]", "invalid value: integer `-1`, expected u64"},
      {"[1,1,0,0,[256],[],[]]", "invalid value: integer `256`, expected u8"},
      {"[1,1,0,0,\"ab\",[],[]]", "invalid type: string \"ab\", expected a sequence"},
      {"[1,1,0,0,[],[],[[5,[]]]]", "invalid type: integer `5`, expected a string"},
      {"[1,1,0,0,[],[]]", "invalid length 6, expected struct ChangeCommit with 7 elements"},
      {"[1,1,0,0,[],[],[],9]", "trailing characters"},
      {"[1,1,0,0,[],[],[]] x", "trailing characters"},
  };
  for (const Case& c : cases) {
    Result<ChangeCommit> bad = read_change_commit_json(bytes_of(c.json));
    ASSERT_FALSE(bad) << c.json;
    EXPECT_TRUE(bad.error().is(ErrorKind::Manifest));
    EXPECT_EQ(bad.error().text(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace zq
