/*
 * Works out format levels from the features a catalog uses. For a parsed manifest, this rejects a
 * version that is out of range or below what its features need. For live tables or a database
 * handle, it chooses the version to write. Each level is the maximum over the features present, so
 * a feature can only raise it.
 */
#include "db/catalog/format_version.h"

#include <algorithm>
#include <string>

#include "db/retrieval_hooks.h"

namespace zq {
namespace {

// The levels 3 to 5 that the tables' schemas and cold pages need (the compaction cursor and
// column indexes are not counted here).
uint16_t live_table_level(const TableMap& tables) {
  // Column indexes and the compaction cursor do not raise this level; compute_table_format_version
  // adds the indexes separately.
  uint16_t level = 1;
  for (const auto& [name, t] : tables) {
    if (!t.unique_columns.empty() || !t.not_null_columns.empty())
      level = std::max<uint16_t>(level, 3);
    if (!t.checks.empty() || !t.defaults.empty()) level = std::max<uint16_t>(level, 4);
    if (t.cold_pages > 0) level = std::max<uint16_t>(level, 5);
  }
  return level;
}

uint16_t required_manifest_level(const Manifest& m) {
  uint16_t level = 1;
  // level is still 1 at this point, so a plain assignment gives the same result as max.
  if (m.index_region) level = 2;
  for (const TableMeta& t : m.tables) {
    if (!t.binary_indexes.empty()) level = std::max<uint16_t>(level, 2);
    if (!t.unique_columns.empty() || !t.not_null_columns.empty())
      level = std::max<uint16_t>(level, 3);
    if (!t.checks.empty() || !t.defaults.empty()) level = std::max<uint16_t>(level, 4);
    if (t.cold_pages > 0 || t.compaction_cursor) level = std::max<uint16_t>(level, 5);
  }
  // Example: a manifest with one not-null column and a commit_sequence needs 3, then 7.
  if (m.commit_sequence) level = std::max<uint16_t>(level, 7);
  if (!m.retrieval_indexes.empty()) level = std::max<uint16_t>(level, 8);
  return level;
}

}  // namespace

Status check_workspace_format_version(const Manifest& manifest) {
  ZQ_TRY(retrieval_hooks().validate_catalog(manifest));
  const uint16_t v = manifest.format_version;
  // This runs before the range test, so a version above 8 with a mismatched marker reports the
  // mismatch rather than being unsupported. The marker must be present, and true exactly when
  // commit_sequence is present.
  if (v >= 8 && (!manifest.logged_workspace ||
                 *manifest.logged_workspace != manifest.commit_sequence.has_value())) {
    return fail(DbError::corruption("format-8 logging marker/sequence anchor mismatch"));
  }
  if (v < 1 || v > kMaxFormatVersion) {
    return fail(DbError::corruption("unsupported workspace format version " + std::to_string(v) +
                                    "; this build reads up to " +
                                    std::to_string(kMaxFormatVersion)));
  }
  const uint16_t required = required_manifest_level(manifest);
  if (v < required) {
    return fail(DbError::corruption("workspace format version " + std::to_string(v) +
                                    " understates persisted features that require version " +
                                    std::to_string(required)));
  }
  return ok();
}

uint16_t compute_table_format_version(const TableMap& tables, uint16_t start) {
  uint16_t level = std::max(start, live_table_level(tables));
  for (const auto& [name, t] : tables) {
    if (!t.column_indexes.empty()) level = std::max<uint16_t>(level, 2);
  }
  return level;
}

uint16_t written_format_version(const Database& db, bool writes_index_region) {
  // A handle format_version of 0 is lifted to 1, and the written version never drops below the
  // handle's own.
  uint16_t floor = std::max<uint16_t>(db.format_version, 1);
  if (!db.retrieval_indexes.empty()) floor = std::max<uint16_t>(floor, 8);
  uint16_t level = std::max(floor, live_table_level(db.tables));
  // Column indexes raise the version only when an index region is written.
  if (writes_index_region) level = std::max<uint16_t>(level, 2);
  return level;
}

}  // namespace zq
