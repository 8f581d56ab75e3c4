// Catalog publish: makes the whole live state of a database durable and self-describing. It is a
// whole-catalog checkpoint, in this order: pending retrieval envelopes go to the blob store,
// every table's cached tail goes to the page cache as a copy, dirty pages are written in runs of
// consecutive ids, chunk files are flushed when the publish is atomic, and a workspace's
// zq_manifest.json is replaced by a fresh Manifest written to zq_manifest.json.tmp: outside a
// transaction on an unlogged workspace the two names are swapped, without a flush; else the new
// file is flushed, renamed over the old one and the directory flushed. The manifest is never rewritten in
// place, so no reader and no open after a killed process meets a torn one.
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
// Writes the manifest over zq_manifest.json.tmp and swaps the two names, with no flush
// (replace_file_by_exchange): every reader, and every open after a killed process, finds one
// whole manifest, the old or the new, and the old one stays under the temporary name to be
// written over next time. The new file becomes the kept handle. Io on failure, the previous
// manifest staying in place and in the handle.
Status replace_manifest_unflushed(Database& db, const std::filesystem::path& workspace,
                                  std::span<const uint8_t> json);

}  // namespace zq
