/*
 * Converts a Manifest to JSON text and back. Writing emits keys in a fixed order and leaves out
 * unset optionals and empty collections. The exceptions are first_page and tail_id, which are
 * written as null when absent, and indexed_columns, which is always written. Reading parses the
 * text into a node tree. read_record then checks each object against a RecordShape and passes each
 * field to a callback, numbered by its position in the shape's name list. A switch maps that
 * number to a member. parse_manifest is the entry point from raw bytes and turns JSON errors into
 * database errors.
 */
#include "db/catalog/manifest.h"

#include "db/persistent_index_json.h"
#include "engine/query/predicate_json.h"
#include "json/json_expect.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "storage/value_json.h"

namespace zq {
namespace {

// ---- writing ------------------------------------------------------------------------------

void write_strings(JsonWriter& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const std::string& t : texts) out.write_string(t);
  out.end_array();
}

void write_pair(JsonWriter& out, uint64_t a, uint64_t b) {
  out.begin_array();
  out.write_u64(a);
  out.write_u64(b);
  out.end_array();
}

// An absent value is written as null, so the key itself is present either way.
void write_optional_u64(JsonWriter& out, const std::optional<uint64_t>& v) {
  if (v) {
    out.write_u64(*v);
  } else {
    out.write_null();
  }
}

// Keys are written in the order of kTableMetaFields; optional members appear only when set or
// nonempty.
void write_table_meta(JsonWriter& out, const TableMeta& t) {
  out.begin_object();
  out.key("name");
  out.write_string(t.name);
  out.key("columns");
  write_strings(out, t.columns);
  if (!t.unique_columns.empty()) {
    out.key("unique_columns");
    write_strings(out, t.unique_columns);
  }
  if (!t.not_null_columns.empty()) {
    out.key("not_null_columns");
    write_strings(out, t.not_null_columns);
  }
  if (!t.defaults.empty()) {
    out.key("defaults");
    out.begin_object();
    for (const auto& [column, value] : t.defaults) {
      out.key(column);
      serialize_value(value, out);
    }
    out.end_object();
  }
  if (!t.checks.empty()) {
    out.key("checks");
    out.begin_array();
    for (const Predicate& check : t.checks) serialize_predicate(check, out);
    out.end_array();
  }
  out.key("first_page");
  write_optional_u64(out, t.first_page);
  out.key("tail_id");
  write_optional_u64(out, t.tail_id);
  out.key("row_versions");
  out.write_u64(t.row_versions);
  // A zero count of cold pages is left out.
  if (t.cold_pages != 0) {
    out.key("cold_pages");
    out.write_u64(t.cold_pages);
  }
  if (t.compaction_cursor) {
    out.key("compaction_cursor");
    out.write_u64(*t.compaction_cursor);
  }
  out.key("indexed_columns");
  write_strings(out, t.indexed_columns);
  if (!t.indexes.empty()) {
    out.key("indexes");
    out.begin_array();
    for (const PersistedIndex& index : t.indexes) {
      out.begin_object();
      out.key("column");
      out.write_string(index.column);
      out.key("pairs");
      out.begin_array();
      // Each pair is written as the two-element array [key, [addresses]], the form read_index_pair
      // reads back.
      for (const auto& [key, addresses] : index.pairs) {
        out.begin_array();
        serialize_value(key, out);
        out.begin_array();
        for (const RowAddress a : addresses) out.write_u64(a);
        out.end_array();
        out.end_array();
      }
      out.end_array();
      out.end_object();
    }
    out.end_array();
  }
  if (!t.binary_indexes.empty()) {
    out.key("binary_indexes");
    out.begin_array();
    for (const BinIndexDesc& d : t.binary_indexes) {
      out.begin_object();
      out.key("column");
      out.write_string(d.column);
      out.key("offset");
      out.write_u64(d.offset);
      out.key("len");
      out.write_u64(d.len);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

// ---- reading ------------------------------------------------------------------------------

constexpr std::string_view kManifestFields[] = {
    "format_version", "clock",      "commit_sequence", "logged_workspace", "page_count",
    "tables",         "cas_hashes", "cas_dir",         "index_region",     "retrieval_indexes"};
// The field numbers that the reader callbacks switch on are positions in this list; for example, 5
// is "tables".
constexpr RecordShape kManifestShape{"struct Manifest", kManifestFields,
                                     (1u << 1) | (1u << 4) | (1u << 5) | (1u << 6)};

constexpr std::string_view kTableMetaFields[] = {
    "name",         "columns",       "unique_columns",    "not_null_columns",
    "defaults",     "checks",        "first_page",        "tail_id",
    "row_versions", "cold_pages",    "compaction_cursor", "indexed_columns",
    "indexes",      "binary_indexes"};
constexpr RecordShape kTableMetaShape{"struct TableMeta", kTableMetaFields,
                                      (1u << 0) | (1u << 1) | (1u << 8), (1u << 6) | (1u << 7)};

constexpr std::string_view kPersistedIndexFields[] = {"column", "pairs"};
constexpr RecordShape kPersistedIndexShape{"struct PersistedIndex", kPersistedIndexFields, 0b11};

constexpr std::string_view kBinIndexDescFields[] = {"column", "offset", "len"};
constexpr RecordShape kBinIndexDescShape{"struct BinIndexDesc", kBinIndexDescFields, 0b111};

// The expected-type text used in the errors for every two-element array: the u64 pairs and the
// index pairs.
constexpr std::string_view kTupleOfTwo = "a tuple of size 2";

JsonResult<std::vector<std::string>> read_texts(const JsonNode& node) {
  return read_list<std::string>(node, read_text);
}

// A two-element array of u64: [offset, length].
JsonResult<std::pair<uint64_t, uint64_t>> read_u64_pair(const JsonNode& node) {
  // The array needs exactly two elements. Fewer gives an invalid-length error at the array's end;
  // more gives a trailing-characters error at the third element. [4, 8] gives (4, 8).
  if (!node.is_array()) return json_fail(invalid_type(node, kTupleOfTwo));
  if (node.size() < 2) {
    return json_fail(invalid_length(node.size(), kTupleOfTwo, node.end_position()));
  }
  if (node.size() > 2) return json_fail(trailing_characters(node.at(2)));
  ZQ_JSON_ASSIGN_OR_RETURN(const uint64_t a, read_u64(node.at(0)));
  ZQ_JSON_ASSIGN_OR_RETURN(const uint64_t b, read_u64(node.at(1)));
  return std::make_pair(a, b);
}

// cas_dir extents and the index region share this [offset, length] form.
JsonResult<BlobExtent> read_extent(const JsonNode& node) {
  ZQ_JSON_ASSIGN_OR_RETURN(const auto pair, read_u64_pair(node));
  return BlobExtent{pair.first, pair.second};
}

JsonResult<IndexRegion> read_index_region(const JsonNode& node) {
  ZQ_JSON_ASSIGN_OR_RETURN(const auto pair, read_u64_pair(node));
  return IndexRegion{pair.first, pair.second};
}

JsonResult<std::map<std::string, Value>> read_defaults(const JsonNode& node) {
  // Defaults must be an object. Each value is decoded before its key is checked, and a repeated
  // column name fails with duplicate_field at that key rather than overwriting the first value.
  if (!node.is_object()) return json_fail(invalid_type(node, "a map"));
  std::map<std::string, Value> out;
  for (size_t i = 0; i < node.size(); ++i) {
    ZQ_JSON_ASSIGN_OR_RETURN(Value value, deserialize_value(node.value(i)));
    const std::string_view column = node.key(i).as_string();
    if (!out.emplace(std::string(column), std::move(value)).second) {
      return json_fail(duplicate_field(column, node.key(i).end_position()));
    }
  }
  return out;
}

// Follows the same length rules as read_u64_pair; the second element must be a list of u64 row
// addresses.
JsonResult<std::pair<Value, std::vector<RowAddress>>> read_index_pair(const JsonNode& node) {
  if (!node.is_array()) return json_fail(invalid_type(node, kTupleOfTwo));
  if (node.size() < 2) {
    return json_fail(invalid_length(node.size(), kTupleOfTwo, node.end_position()));
  }
  if (node.size() > 2) return json_fail(trailing_characters(node.at(2)));
  ZQ_JSON_ASSIGN_OR_RETURN(Value key, deserialize_value(node.at(0)));
  ZQ_JSON_ASSIGN_OR_RETURN(std::vector<RowAddress> addresses,
                           read_list<RowAddress>(node.at(1), read_u64));
  return std::make_pair(std::move(key), std::move(addresses));
}

JsonResult<PersistedIndex> read_persisted_index(const JsonNode& node) {
  PersistedIndex index;
  ZQ_JSON_TRY(read_record(
      node, kPersistedIndexShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        // Field 0 is "column", and any other field is "pairs", the only other name in
        // kPersistedIndexFields.
        if (field == 0) {
          ZQ_JSON_ASSIGN_OR_RETURN(index.column, read_text(v));
        } else {
          using Pair = std::pair<Value, std::vector<RowAddress>>;
          ZQ_JSON_ASSIGN_OR_RETURN(index.pairs, read_list<Pair>(v, read_index_pair));
        }
        return {};
      }));
  return index;
}

JsonResult<BinIndexDesc> read_bin_index_desc(const JsonNode& node) {
  BinIndexDesc desc;
  ZQ_JSON_TRY(read_record(node, kBinIndexDescShape,
                          [&](size_t field, const JsonNode& v) -> JsonResult<void> {
                            // The default case handles field 2, "len".
                            switch (field) {
                              case 0: {
                                ZQ_JSON_ASSIGN_OR_RETURN(desc.column, read_text(v));
                                break;
                              }
                              case 1: {
                                ZQ_JSON_ASSIGN_OR_RETURN(desc.offset, read_u64(v));
                                break;
                              }
                              default: {
                                ZQ_JSON_ASSIGN_OR_RETURN(desc.len, read_u64(v));
                                break;
                              }
                            }
                            return {};
                          }));
  return desc;
}

JsonResult<TableMeta> read_table_meta(const JsonNode& node) {
  TableMeta t;
  ZQ_JSON_TRY(
      read_record(node, kTableMetaShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        // The cases follow the positions in kTableMetaFields, and the default handles 13,
        // binary_indexes. Reordering that list means renumbering these cases.
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.name, read_text(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.columns, read_texts(v));
            break;
          }
          case 2: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.unique_columns, read_texts(v));
            break;
          }
          case 3: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.not_null_columns, read_texts(v));
            break;
          }
          case 4: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.defaults, read_defaults(v));
            break;
          }
          case 5: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.checks, read_list<Predicate>(v, deserialize_predicate));
            break;
          }
          case 6: {
            // first_page, tail_id and compaction_cursor are read through read_optional, matching
            // the writer's null for an absent page id.
            ZQ_JSON_ASSIGN_OR_RETURN(t.first_page, read_optional<uint64_t>(v, read_u64));
            break;
          }
          case 7: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.tail_id, read_optional<uint64_t>(v, read_u64));
            break;
          }
          case 8: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.row_versions, read_u64(v));
            break;
          }
          case 9: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.cold_pages, read_u64(v));
            break;
          }
          case 10: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.compaction_cursor, read_optional<uint64_t>(v, read_u64));
            break;
          }
          case 11: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.indexed_columns, read_texts(v));
            break;
          }
          case 12: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.indexes, read_list<PersistedIndex>(v, read_persisted_index));
            break;
          }
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(t.binary_indexes,
                                     read_list<BinIndexDesc>(v, read_bin_index_desc));
            break;
          }
        }
        return {};
      }));
  return t;
}

JsonResult<Manifest> read_manifest_node(const JsonNode& node) {
  Manifest m;
  ZQ_JSON_TRY(
      read_record(node, kManifestShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        // The cases follow kManifestFields, and the default handles 9, retrieval_indexes.
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.format_version, read_u16(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.clock, read_u64(v));
            break;
          }
          case 2: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.commit_sequence, read_optional<uint64_t>(v, read_u64));
            break;
          }
          case 3: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.logged_workspace, read_optional<bool>(v, read_bool));
            break;
          }
          case 4: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.page_count, read_u64(v));
            break;
          }
          case 5: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.tables, read_list<TableMeta>(v, read_table_meta));
            break;
          }
          case 6: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.cas_hashes, read_texts(v));
            break;
          }
          case 7: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.cas_dir, read_list<BlobExtent>(v, read_extent));
            break;
          }
          case 8: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.index_region,
                                     read_optional<IndexRegion>(v, read_index_region));
            break;
          }
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(m.retrieval_indexes, read_bounded_descriptor_list(v));
            break;
          }
        }
        return {};
      }));
  return m;
}

// Views the bytes as characters without copying, so the view is valid only while `bytes` is.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string serialize_manifest(const Manifest& m) {
  // The writer is constructed with 256 plus 128 per table and 70 per CAS hash; two tables and
  // three hashes give 256 + 256 + 210 = 722.
  JsonWriter out(256 + 128 * m.tables.size() + 70 * m.cas_hashes.size());
  out.begin_object();
  out.key("format_version");
  out.write_u64(m.format_version);
  out.key("clock");
  out.write_u64(m.clock);
  // commit_sequence, logged_workspace and index_region are written only when present, and
  // retrieval_indexes only when nonempty. format_version, clock, page_count, tables, cas_hashes
  // and cas_dir always appear.
  if (m.commit_sequence) {
    out.key("commit_sequence");
    out.write_u64(*m.commit_sequence);
  }
  if (m.logged_workspace) {
    out.key("logged_workspace");
    out.write_bool(*m.logged_workspace);
  }
  out.key("page_count");
  out.write_u64(m.page_count);
  out.key("tables");
  out.begin_array();
  for (const TableMeta& t : m.tables) write_table_meta(out, t);
  out.end_array();
  out.key("cas_hashes");
  write_strings(out, m.cas_hashes);
  out.key("cas_dir");
  out.begin_array();
  // Each extent is written as [offset, length], the pair form that read_extent reads.
  for (const BlobExtent& e : m.cas_dir) write_pair(out, e.offset, e.length);
  out.end_array();
  if (m.index_region) {
    out.key("index_region");
    write_pair(out, m.index_region->offset, m.index_region->len);
  }
  if (!m.retrieval_indexes.empty()) {
    out.key("retrieval_indexes");
    out.begin_array();
    for (const Descriptor& d : m.retrieval_indexes) write_descriptor_json(d, out);
    out.end_array();
  }
  out.end_object();
  return out.take();
}

JsonResult<Manifest> read_manifest_json(std::string_view text) {
  // The whole document is parsed before any field is read, so a syntax error fails before any
  // shape check.
  ZQ_JSON_ASSIGN_OR_RETURN(const JsonDocument doc, parse_json(text));
  return read_manifest_node(doc.root());
}

Result<Manifest> parse_manifest(std::span<const uint8_t> bytes) {
  JsonResult<Manifest> m = read_manifest_json(as_text(bytes));
  // A JSON error is converted to a DbError; on success the manifest is moved out of the result.
  if (!m) return fail(m.error().to_db_error());
  return std::move(*m);
}

}  // namespace zq
