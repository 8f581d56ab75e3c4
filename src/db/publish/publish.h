// Catalog publish: makes the whole live state of a database durable and self-describing. It is a
// whole-catalog checkpoint, in this order: pending retrieval envelopes go to the blob store,
// every table's cached tail goes to the page cache as a copy, dirty pages are written in runs of
// consecutive ids, chunk files are flushed when the publish is atomic, and a workspace's
// zq_manifest.json is rewritten with a fresh Manifest, in place (one positioned write and a
// length change through the kept handle, not flushed) or, when atomic, through
// zq_manifest.json.tmp, a flush, a rename and a directory flush.
//
// Publishing a read-only image database does nothing; a memory database writes its pages into
// its Memory store and no file. Never follows a link at the manifest's path, and never holds the
// storage guard while it writes the manifest. After a failure the next publish runs every step
// again from the start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "db/database.h"

namespace zq {

// How build_manifest writes the column indexes:
//   LoggedPublish  none (rebuilt from the chains at load); the sequence anchor is written
//   PlainPublish   every index in full as `indexes`
//   ImageExport    `binary_indexes` as the caller lists them per table, and the index region
enum class IndexMode : uint8_t { LoggedPublish, PlainPublish, ImageExport };

struct ManifestOptions {
  IndexMode mode = IndexMode::PlainPublish;
  // The blob pool directory of an image export, written as `cas_dir`.
  std::optional<std::vector<BlobExtent>> pool_directory;
  // ImageExport: each table's binary index descriptors by table name, and the region.
  std::map<std::string, std::vector<BinIndexDesc>, std::less<>> binary_indexes;
  std::optional<IndexRegion> index_region;
};

Status publish_catalog(Database& db);
// publish_catalog with the manifest replaced atomically, whatever the handle's flag; the flag
// goes back either way.
Status publish_catalog_atomically(Database& db);

// The Manifest of the live database: digests, pool directory, tables, page count, written
// format version, the mode's members, retrieval descriptors and clock.
Result<Manifest> build_manifest(Database& db, const ManifestOptions& options);

// One TableMeta per table in name order.
std::vector<TableMeta> collect_table_metas(const TableMap& tables, const ManifestOptions& options);

// Writes the manifest through zq_manifest.json.tmp (flushed), renames it over zq_manifest.json
// and flushes the directory; the new file becomes the kept handle. Io on failure, the previous
// manifest staying in place and the handle knowing no published state (its next sync reloads).
Status write_manifest_atomically(Database& db, const std::filesystem::path& workspace,
                                 std::span<const uint8_t> json);
// Rewrites zq_manifest.json from offset 0 through the kept handle (opened, created when absent,
// on first use) and cuts it to the new length; no flush. Io on failure, the handle kept.
Status rewrite_manifest_in_place(Database& db, const std::filesystem::path& workspace,
                                 std::span<const uint8_t> json);

}  // namespace zq
