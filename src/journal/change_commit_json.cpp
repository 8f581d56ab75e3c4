/*
 * Writes a ChangeCommit, or an array of them, as JSON and reads one back. Byte vectors become
 * arrays of decimal numbers built from a table computed at compile time. The reader walks each
 * struct with read_record and its RecordShape, passing each field's index into the name array to a
 * lambda that fills the matching member. Parse and record errors become DbError through
 * to_db_error.
 */
#include "journal/change_commit_json.h"

#include <array>
#include <string_view>

#include "json/json_expect.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace zq {

namespace {

constexpr std::string_view kCommitFields[] = {"schema_version", "sequence", "before_tx", "after_tx",
                                              "manifest",       "pages",    "blobs"};
constexpr std::string_view kPageFields[] = {"page_id", "bytes"};
constexpr std::string_view kBlobFields[] = {"hash", "bytes"};
// The mask has one bit for each listed name: seven for a commit, two each for pages and blobs.
constexpr RecordShape kCommitShape{"struct ChangeCommit", kCommitFields, 0b1111111};
constexpr RecordShape kPageShape{"struct PageChange", kPageFields, 0b11};
constexpr RecordShape kBlobShape{"struct BlobChange", kBlobFields, 0b11};

// The decimal text of every byte value, so a byte array is written without per-byte formatting.
struct ByteTexts {
  std::array<std::array<char, 3>, 256> digits{};
  std::array<uint8_t, 256> length{};
  // Fills the tables at compile time. For example, 7 gives "7" with length 1, 42 gives "42" with
  // length 2, and 255 gives "255" with length 3; unused characters stay 0, and the length says how
  // many to copy.
  constexpr ByteTexts() {
    for (int v = 0; v < 256; ++v) {
      if (v >= 100) {
        digits[v] = {static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                     static_cast<char>('0' + v % 10)};
        length[v] = 3;
      } else if (v >= 10) {
        digits[v] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0};
        length[v] = 2;
      } else {
        digits[v] = {static_cast<char>('0' + v), 0, 0};
        length[v] = 1;
      }
    }
  }
};
constexpr ByteTexts kByteTexts;

void write_bytes(JsonWriter& out, std::span<const uint8_t> bytes) {
  std::string text;
  // The reservation covers the brackets plus up to three digits and a comma per byte; 3 bytes
  // reserve 14 characters.
  text.reserve(2 + bytes.size() * 4);
  text += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    // No comma goes before the first element, so bytes {1, 2} give "[1,2]".
    if (i != 0) text += ',';
    text.append(kByteTexts.digits[bytes[i]].data(), kByteTexts.length[bytes[i]]);
  }
  text += ']';
  // The array is already complete JSON, so it is written raw in one call instead of one writer
  // call per element.
  out.write_raw(text);
}

void write_commit(JsonWriter& out, const ChangeCommit& record) {
  out.begin_object();
  out.key("schema_version");
  // schema_version appears in JSON even though the binary form does not store it.
  out.write_u64(record.schema_version);
  out.key("sequence");
  out.write_u64(record.sequence);
  out.key("before_tx");
  out.write_u64(record.before_tx);
  out.key("after_tx");
  out.write_u64(record.after_tx);
  out.key("manifest");
  write_bytes(out, record.manifest);
  out.key("pages");
  out.begin_array();
  for (const PageChange& page : record.pages) {
    out.begin_object();
    out.key("page_id");
    out.write_u64(page.page_id);
    out.key("bytes");
    write_bytes(out, page.bytes);
    out.end_object();
  }
  out.end_array();
  out.key("blobs");
  out.begin_array();
  for (const BlobChange& blob : record.blobs) {
    out.begin_object();
    out.key("hash");
    out.write_string(blob.hash);
    out.key("bytes");
    write_bytes(out, blob.bytes);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

JsonResult<std::vector<uint8_t>> read_bytes(const JsonNode& node) {
  // Each element goes through read_u8; the result keeps the array's order.
  return read_list<uint8_t>(node, read_u8);
}

JsonResult<PageChange> read_page(const JsonNode& node) {
  PageChange page;
  ZQ_JSON_TRY(
      read_record(node, kPageShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        // Indexes follow kPageFields: 0 is page_id and 1 is bytes.
        if (field == 0) {
          ZQ_JSON_ASSIGN_OR_RETURN(page.page_id, read_u64(v));
        } else {
          // No length check is made here, so a page read from JSON may not be 4096 bytes.
          ZQ_JSON_ASSIGN_OR_RETURN(page.bytes, read_bytes(v));
        }
        return {};
      }));
  return page;
}

JsonResult<BlobChange> read_blob(const JsonNode& node) {
  BlobChange blob;
  ZQ_JSON_TRY(
      read_record(node, kBlobShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        if (field == 0) {
          // The hash is taken as any string; unlike the binary decoder, no length or hexadecimal
          // check is made here.
          ZQ_JSON_ASSIGN_OR_RETURN(std::string_view hash, read_string(v));
          blob.hash = std::string(hash);
        } else {
          ZQ_JSON_ASSIGN_OR_RETURN(blob.bytes, read_bytes(v));
        }
        return {};
      }));
  return blob;
}

JsonResult<ChangeCommit> read_commit(const JsonNode& node) {
  ChangeCommit record;
  ZQ_JSON_TRY(
      read_record(node, kCommitShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        switch (field) {
          case 0: {
            // Unlike the binary decoder, which sets 1, this keeps whatever version the JSON gives.
            ZQ_JSON_ASSIGN_OR_RETURN(record.schema_version, read_u32(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(record.sequence, read_u64(v));
            break;
          }
          case 2: {
            ZQ_JSON_ASSIGN_OR_RETURN(record.before_tx, read_u64(v));
            break;
          }
          case 3: {
            ZQ_JSON_ASSIGN_OR_RETURN(record.after_tx, read_u64(v));
            break;
          }
          case 4: {
            ZQ_JSON_ASSIGN_OR_RETURN(record.manifest, read_bytes(v));
            break;
          }
          case 5: {
            ZQ_JSON_ASSIGN_OR_RETURN(record.pages, read_list<PageChange>(v, read_page));
            break;
          }
          // The only index left is 6, which is blobs.
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(record.blobs, read_list<BlobChange>(v, read_blob));
            break;
          }
        }
        return {};
      }));
  return record;
}

}  // namespace

std::string serialize_change_commit(const ChangeCommit& record) {
  JsonWriter out;
  write_commit(out, record);
  return out.take();
}

// Each record is written with the same shape as serialize_change_commit, inside one array; no
// records give "[]".
std::string serialize_change_stream(std::span<const ChangeCommit> records) {
  JsonWriter out;
  out.begin_array();
  for (const ChangeCommit& record : records) write_commit(out, record);
  out.end_array();
  return out.take();
}

Result<ChangeCommit> read_change_commit_json(std::span<const uint8_t> json) {
  // The bytes are viewed as text without a copy, and parse_json receives them as they are.
  std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  JsonResult<JsonDocument> doc = parse_json(text);
  // A syntax error and a shape error both end as DbError, each through its own to_db_error.
  if (!doc) return fail(doc.error().to_db_error());
  JsonResult<ChangeCommit> record = read_commit(doc->root());
  if (!record) return fail(record.error().to_db_error());
  return std::move(*record);
}

}  // namespace zq
