/*
 * Converts the journal Header to and from JSON. The writer emits the three keys in a fixed order.
 * The reader parses the text, then walks the record through read_record with a shape that names
 * the three fields. Errors from both stages are converted to DbError.
 */
#include "journal/journal_header.h"

#include <string_view>

#include "json/json_expect.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace zq {

namespace {

constexpr std::string_view kHeaderFields[] = {"sequence", "before_tx", "page_count"};
constexpr RecordShape kHeaderShape{"struct Header", kHeaderFields, 0b111};

JsonResult<Header> read_header_node(const JsonNode& node) {
  Header header;
  ZQ_JSON_TRY(
      read_record(node, kHeaderShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        ZQ_JSON_ASSIGN_OR_RETURN(uint64_t value, read_u64(v));
        if (field == 0) header.sequence = value;
        if (field == 1) header.before_tx = value;
        if (field == 2) header.page_count = value;
        return {};
      }));
  return header;
}

}  // namespace

std::string serialize_journal_header(const Header& header) {
  JsonWriter out;
  out.begin_object();
  out.key("sequence");
  out.write_u64(header.sequence);
  out.key("before_tx");
  out.write_u64(header.before_tx);
  out.key("page_count");
  out.write_u64(header.page_count);
  out.end_object();
  return out.take();
}

Result<Header> read_journal_header(std::span<const uint8_t> json) {
  // The bytes are viewed as text without a copy; the span must outlive `text`, which it does
  // within this call.
  std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  JsonResult<JsonDocument> doc = parse_json(text);
  if (!doc) return fail(doc.error().to_db_error());
  JsonResult<Header> header = read_header_node(doc->root());
  if (!header) return fail(header.error().to_db_error());
  return *header;
}

}  // namespace zq
