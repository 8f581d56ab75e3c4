// The manifest: the catalog of a database as one JSON text (zq_manifest.json in a workspace, the
// last region of a single-file image, a copy inside every commit record). This file holds its
// records (Manifest, TableMeta, PersistedIndex, BinIndexDesc), the writer and the reader; the
// journal's read-only view of six keys, ManifestMeta, and the file name live in
// journal/manifest_meta.h.
//
// Writing is compact JSON with keys in declaration order; members that are only written when
// present or not empty are left out entirely; first_page and tail_id are written as null when
// absent. Equal records give equal bytes.
//
// Reading (all records alike): exactly one JSON value; keys matched exactly, unknown keys skipped
// with their values, a repeated key refused ("duplicate field `{}`"), required keys checked
// ("missing field `{}`"), every other member defaulted (format_version 0, optional members
// absent, lists and maps empty, cold_pages 0; optional members also take null); a record may
// also be an array of its members in declaration order. Messages carry the position
// (" at line {} column {}"); callers report them as Manifest errors. The reader checks only form:
// names, page bounds, versions and cross-references are the catalog load's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/persistent_index.h"
#include "engine/query/predicate.h"
#include "journal/manifest_meta.h"
#include "json/json_error.h"
#include "storage/blob_store.h"
#include "storage/page.h"
#include "storage/value.h"

namespace zq {

inline constexpr char kManifestTempFileName[] = "zq_manifest.json.tmp";

// One column index written out in full: every distinct key in Value order with its addresses.
struct PersistedIndex {
  std::string column;
  std::vector<std::pair<Value, std::vector<RowAddress>>> pairs;
  bool operator==(const PersistedIndex&) const = default;
};

// The manifest's index_region: [offset (absolute in the file), length].
struct IndexRegion {
  uint64_t offset = 0;
  uint64_t len = 0;
};

// One column index kept in an image's index region, at [offset, offset + len) of the region.
struct BinIndexDesc {
  std::string column;
  uint64_t offset = 0;
  uint64_t len = 0;
  bool operator==(const BinIndexDesc&) const = default;
};

// The stored form of one table. Keys in writing order:
//   | key              | written                | content                                  |
//   | name             | always                 | text                                     |
//   | columns          | always                 | texts in declared order                  |
//   | unique_columns   | when not empty         | texts, bytewise order                    |
//   | not_null_columns | when not empty         | texts, bytewise order                    |
//   | defaults         | when not empty         | object column -> Value JSON, keys ordered |
//   | checks           | when not empty         | Predicate JSON, in the table's order     |
//   | first_page       | always (null = none)   | u64                                      |
//   | tail_id          | always (null = none)   | u64                                      |
//   | row_versions     | always                 | u64                                      |
//   | cold_pages       | when not 0             | u64                                      |
//   | compaction_cursor| when present           | u64                                      |
//   | indexed_columns  | always                 | texts, bytewise order                    |
//   | indexes          | when not empty         | PersistedIndex {column, pairs}           |
//   | binary_indexes   | when not empty         | BinIndexDesc {column, offset, len}       |
struct TableMeta {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> unique_columns;
  std::vector<std::string> not_null_columns;
  std::map<std::string, Value> defaults;
  std::vector<Predicate> checks;
  std::optional<uint64_t> first_page;
  std::optional<uint64_t> tail_id;
  uint64_t row_versions = 0;
  uint64_t cold_pages = 0;
  std::optional<uint64_t> compaction_cursor;
  std::vector<std::string> indexed_columns;
  std::vector<PersistedIndex> indexes;
  std::vector<BinIndexDesc> binary_indexes;
  bool operator==(const TableMeta&) const = default;
};

// The catalog. Keys in writing order:
//   | key               | written            | content                                      |
//   | format_version    | always             | u16                                          |
//   | clock             | always             | u64                                          |
//   | commit_sequence   | when present       | u64: the commit-log sequence anchor          |
//   | logged_workspace  | when present       | bool: present exactly from version 8 on      |
//   | page_count        | always             | u64                                          |
//   | tables            | always             | TableMeta, in bytewise order of name         |
//   | cas_hashes        | always             | 64 lower-case hex digits per blob, in order  |
//   | cas_dir           | always             | [offset, length] per blob (images; else [])  |
//   | index_region      | when present       | [offset, length], offset from file start     |
//   | retrieval_indexes | when not empty     | Descriptor records                           |
struct Manifest {
  uint16_t format_version = 0;
  uint64_t clock = 0;
  std::optional<uint64_t> commit_sequence;
  std::optional<bool> logged_workspace;
  uint64_t page_count = 0;
  std::vector<TableMeta> tables;
  std::vector<std::string> cas_hashes;
  std::vector<BlobExtent> cas_dir;
  std::optional<IndexRegion> index_region;
  std::vector<Descriptor> retrieval_indexes;
};

std::string serialize_manifest(const Manifest& manifest);

JsonResult<Manifest> read_manifest_json(std::string_view text);

// The reader with its failure as a Manifest error ("manifest error: {} at line {} column {}").
Result<Manifest> parse_manifest(std::span<const uint8_t> bytes);

}  // namespace zq
