/*
 * Reads six keys of the manifest's JSON into ManifestMeta. The text is parsed into a document,
 * read_record walks the root against a fixed list of field names, and each matched field's index
 * picks the reader that decodes its value. parse_manifest_meta takes raw bytes and turns a JSON
 * failure into a database error.
 */
#include "journal/manifest_meta.h"

#include "json/json_document.h"
#include "json/json_expect.h"
#include "json/json_reader.h"

namespace zq {

namespace {

constexpr std::string_view kManifestMetaFields[] = {
    "format_version", "commit_sequence", "logged_workspace", "clock", "page_count", "cas_hashes"};
// The mask sets bits 3, 4 and 5, the indices of clock, page_count and cas_hashes in
// kManifestMetaFields.
constexpr RecordShape kManifestMetaShape{"struct ManifestMeta", kManifestMetaFields,
                                         (1u << 3) | (1u << 4) | (1u << 5)};

JsonResult<ManifestMeta> read_manifest_meta_node(const JsonNode& node) {
  ManifestMeta m;
  ZQ_JSON_TRY(read_record(
      node, kManifestMetaShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        // Each index matches the position of its name in kManifestMetaFields, so the two must
        // change together.
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.format_version, read_u16(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.commit_sequence, read_optional<uint64_t>(v, read_u64));
            break;
          }
          case 2: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.logged_workspace, read_optional<bool>(v, read_bool));
            break;
          }
          case 3: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.clock, read_u64(v));
            break;
          }
          case 4: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.page_count, read_u64(v));
            break;
          }
          // Index 5, cas_hashes, is handled here, as is any index the cases above do not cover.
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.cas_hashes, read_list<std::string>(v, read_text));
            break;
          }
        }
        return {};
      }));
  return m;
}

}  // namespace

JsonResult<ManifestMeta> read_manifest_meta_json(std::string_view text) {
  ZQ_JSON_ASSIGN_OR_RETURN(const JsonDocument doc, parse_json(text));
  return read_manifest_meta_node(doc.root());
}

Result<ManifestMeta> parse_manifest_meta(std::span<const uint8_t> bytes) {
  // Views the bytes as characters without copying them.
  JsonResult<ManifestMeta> m = read_manifest_meta_json(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!m) return fail(m.error().to_db_error());
  return std::move(*m);
}

}  // namespace zq
