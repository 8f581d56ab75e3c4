/*
 * Builds a Database in one of three ways: in memory, from a workspace directory after journal
 * recovery, or from a single-file image through its private mapped copy. A workspace open creates
 * the directory and runs marker recovery and then page-journal recovery, under a lock taken here
 * or the caller's. load_workspace then either starts a new workspace when the manifest is missing
 * or reads the manifest and loads the catalog. An image open takes P and M from the checked
 * header, parses the manifest at M, and checks the blob pool and index region against them before
 * loading the catalog.
 */
#include "db/open.h"

#include "db/catalog/catalog_load.h"
#include "db/catalog/format_version.h"
#include "db/catalog/manifest.h"
#include "db/image/image_layout.h"
#include "db/image/mapped_image.h"
#include "journal/journal_files.h"
#include "journal/page_journal.h"
#include "journal/recovery_marker.h"
#include "journal/workspace_lock.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "retrieval/catalog_seam.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

// Marker recovery, then page-journal recovery, under the workspace lock.
Status recover_under_lock(const fs::path& dir) {
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(dir));
  Status recovered = recover_workspace_transaction(dir);
  // Page-journal recovery runs only when marker recovery succeeded; the lock is released either
  // way, and the first failure is what is returned.
  if (recovered) recovered = recover_page_journal(dir);
  release_workspace_lock(std::move(lock));
  return recovered;
}

// False both for a missing entry and for one whose info cannot be read, so an unreadable log
// directory counts as absent.
bool entry_exists(const fs::path& path) {
  const Result<PathInfo> info = read_path_info(path);
  return info && info->kind != PathKind::Missing;
}

// Every workspace handle starts with autopublish on and a directory blob store at the workspace;
// the load replaces the blob store once the manifest's hashes are known.
Database new_workspace_database(PageStore store, const fs::path& dir) {
  Database db(PageCache(std::move(store), kDatabaseCachePages), create_directory_blob_store(dir));
  db.workspace = dir;
  db.autopublish = true;
  return db;
}

// The steps of the open after recovery: the catalog is read and loaded.
Result<Database> load_workspace(const fs::path& path) {
  // Checked before the manifest is read; either this directory or a commit sequence in the
  // manifest switches the commit log on below.
  const bool has_commit_log_directory = entry_exists(log_directory(path));

  // Anything but a missing manifest (a link, a directory, an unreadable entry) must not take the
  // new-workspace path: its first publish would replace an existing catalog.
  const fs::path manifest_path = path / kManifestFileName;
  ZQ_ASSIGN_OR_RETURN(const PathInfo manifest_info, read_path_info(manifest_path));
  if (manifest_info.kind == PathKind::Missing) {
    // A missing manifest starts an empty workspace: a fresh chunk directory and no catalog load.
    ZQ_ASSIGN_OR_RETURN(PageStore store, PageStore::create_chunk_directory(path));
    return new_workspace_database(std::move(store), path);
  }

  // The whole file, however large: a catalog that publish wrote must open again.
  ZQ_ASSIGN_OR_RETURN(const std::vector<uint8_t> text, read_file(manifest_path));
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, parse_manifest(text));
  ZQ_TRY(check_workspace_format_version(manifest));
  // The chunk store is opened for exactly the page count the manifest declares.
  ZQ_ASSIGN_OR_RETURN(PageStore store, PageStore::open_chunk_directory(path, manifest.page_count));
  Database db = new_workspace_database(std::move(store), path);
  // The blob files are verified against the manifest before the blob store is loaded from its
  // hashes, and both happen before the catalog load.
  ZQ_TRY(verify_retrieval_blob_file(path, manifest));
  ZQ_ASSIGN_OR_RETURN(db.blobs, load_directory_blob_store(path, manifest.cas_hashes));
  ZQ_TRY(load_catalog(db, manifest, true, {}));

  if (has_commit_log_directory || manifest.commit_sequence) db.commit_log = CommitLogLimits{};
  // With a commit log, a format version below 8 is raised to 7: version 1 becomes 7, while 8 or
  // above is kept.
  if (db.commit_log && db.format_version < 8) db.format_version = 7;
  return db;
}

}  // namespace

// No workspace is set and no recovery runs.
Database open_memory() {
  return Database(PageCache(PageStore::memory(), kDatabaseCachePages), create_memory_blob_store());
}

Result<Database> open_workspace(const fs::path& path) {
  ZQ_TRY(create_directories(path, path));
  // The lock is held only for recovery; load_workspace below runs after it has been released.
  ZQ_TRY(recover_under_lock(path));
  return load_workspace(path);
}

Result<Database> open_workspace_holding_lock(const fs::path& path) {
  ZQ_TRY(create_directories(path, path));
  // The same steps as open_workspace, but recovery runs directly under the caller's lock, which
  // stays held through the load.
  ZQ_TRY(recover_workspace_transaction(path));
  ZQ_TRY(recover_page_journal(path));
  return load_workspace(path);
}

Result<Database> open_image(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(MappedImage image, open_mapped_image(path));
  const std::span<const uint8_t> bytes = image.mapping->bytes();
  const uint64_t p = image.pages_end;
  const uint64_t m = image.manifest_offset;
  // open_mapped_image has already checked P <= M <= length on the copy, so this subspan stays in
  // range.
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, parse_manifest(bytes.subspan(m)));
  ZQ_TRY(check_workspace_format_version(manifest));
  ZQ_TRY(check_header_version(image.format_version, manifest.format_version));
  // r, derived from the index region within P and M, is passed with P to open_blob_pool.
  ZQ_ASSIGN_OR_RETURN(const uint64_t r, check_pool_bounds(manifest.index_region, p, m));
  ZQ_ASSIGN_OR_RETURN(BlobStore blobs,
                      open_blob_pool(image.mapping, p, r, manifest.cas_dir, manifest.cas_hashes));
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> region,
                      check_index_region(bytes, manifest.index_region, p, m));

  // The page store and the blob pool share the mapping's shared_ptr, so the private copy stays
  // mapped while either of them still uses it.
  Database db(PageCache(PageStore::production(image.mapping, p, m, image.format_version),
                        kDatabaseCachePages),
              std::move(blobs));
  // Unlike the workspace path, the catalog is loaded with the checked index region rather than an
  // empty span.
  ZQ_TRY(load_catalog(db, manifest, false, region));
  return db;
}

}  // namespace zq
