#include "db/open/open.h"

#include "db/catalog/catalog_load.h"
#include "db/catalog/format_version.h"
#include "db/catalog/manifest.h"
#include "db/image/image_layout.h"
#include "db/image/mapped_image.h"
#include "db/open/interrupted_write.h"
#include "db/publish/publish.h"
#include "db/publish/published_state.h"
#include "db/retrieval_hooks.h"
#include "journal/journal_files.h"
#include "journal/page_journal.h"
#include "journal/pending_end_stamps.h"
#include "journal/recovery_marker.h"
#include "journal/workspace_lock.h"
#include "platform/fs.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

// Creates the workspace directory and any missing parent, each new directory flushed into its
// parent, so that a machine crash after the first acknowledged commit cannot lose the workspace
// itself.
Status create_workspace_directory(const fs::path& path) {
  std::vector<fs::path> missing;  // deepest first
  fs::path dir = path.lexically_normal();
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();
  for (;;) {
    ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(dir));
    if (info.kind != PathKind::Missing) break;
    missing.push_back(dir);
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  ZQ_TRY(create_directories(path, path));
  for (const fs::path& made : missing) ZQ_TRY(flush_directory(parent_directory(made)));
  return ok();
}

bool entry_exists(const fs::path& path) {
  const Result<PathInfo> info = read_path_info(path);
  return info && info->kind != PathKind::Missing;
}

Database new_workspace_database(PageStore store, const fs::path& dir) {
  Database db(PageCache(std::move(store), kDatabaseCachePages), create_directory_blob_store(dir));
  db.workspace = dir;
  db.autopublish = true;
  return db;
}

// The first chunk file, or the first entry under `blobs/` (one level into its digest
// directories), relative to the workspace; empty when the workspace holds neither.
Result<std::string> find_stored_data(const fs::path& dir) {
  const fs::path chunks = dir / "chunks";
  ZQ_ASSIGN_OR_RETURN(const PathInfo chunks_info, read_path_info(chunks));
  if (chunks_info.kind == PathKind::Directory) {
    ZQ_ASSIGN_OR_RETURN(const std::vector<std::string> names, list_directory(chunks));
    for (const std::string& name : names) {
      if (name.starts_with("chunk_") && name.ends_with(".zqd")) return "chunks/" + name;
    }
  }
  const fs::path blobs = dir / "blobs";
  ZQ_ASSIGN_OR_RETURN(const PathInfo blobs_info, read_path_info(blobs));
  if (blobs_info.kind == PathKind::Missing) return std::string();
  if (blobs_info.kind != PathKind::Directory) return std::string("blobs");
  ZQ_ASSIGN_OR_RETURN(const std::vector<std::string> names, list_directory(blobs));
  if (names.empty()) return std::string();
  const std::string first = "blobs/" + names.front();
  ZQ_ASSIGN_OR_RETURN(const PathInfo first_info, read_path_info(dir / first));
  if (first_info.kind != PathKind::Directory) return first;
  ZQ_ASSIGN_OR_RETURN(const std::vector<std::string> inner, list_directory(dir / first));
  return inner.empty() ? first : first + "/" + inner.front();
}

// Gives a workspace without a manifest its first one (an empty catalog, written atomically),
// so that no chunk or blob file is ever written into a directory that has no manifest. A
// directory that already holds chunk or blob data but no manifest is refused and left as it is:
// taking it for a new workspace would overwrite that data.
// Returns whether it wrote one. REQUIRES: the workspace lock is held and recovery has run.
Result<bool> ensure_manifest(const fs::path& dir) {
  ZQ_ASSIGN_OR_RETURN(const PathInfo manifest_info, read_path_info(dir / kManifestFileName));
  if (manifest_info.kind != PathKind::Missing) return false;
  ZQ_ASSIGN_OR_RETURN(const std::string found, find_stored_data(dir));
  if (!found.empty()) {
    const char* what = found.starts_with("chunks/") ? "chunk" : "blob";
    return fail(DbError::corruption("workspace has " + std::string(what) +
                                    " data but no manifest: " + found));
  }
  ZQ_ASSIGN_OR_RETURN(PageStore store, PageStore::create_chunk_directory(dir));
  Database db = new_workspace_database(std::move(store), dir);
  ManifestOptions options;
  options.mode = IndexMode::PlainPublish;
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, build_manifest(db, options));
  const std::string text = serialize_manifest(manifest);
  ZQ_TRY(write_manifest_atomically(
      db, dir,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return true;
}

// The steps of the open that run under the workspace lock: marker recovery, page-journal
// recovery, and the manifest check. Returns whether the workspace is new (its first manifest
// was just written).
Result<bool> recover_holding_lock(const fs::path& dir) {
  ZQ_TRY(recover_workspace_transaction(dir));
  ZQ_TRY(recover_page_journal(dir));
  return ensure_manifest(dir);
}

// The steps of the open after recovery: the catalog is read and loaded, on a workspace without
// the commit log after what an interrupted write outside a transaction left is put back.
// REQUIRES: the workspace lock is held.
Result<Database> load_workspace(const fs::path& path, bool is_new) {
  if (is_new) {
    ZQ_ASSIGN_OR_RETURN(PageStore store, PageStore::create_chunk_directory(path));
    Database db = new_workspace_database(std::move(store), path);
    ZQ_ASSIGN_OR_RETURN(LoadedManifest loaded, load_published_manifest(path));
    adopt_published_manifest(db, std::move(loaded));
    return db;
  }
  const bool has_commit_log_directory = entry_exists(log_directory(path));

  // The whole file, however large: a catalog that publish wrote must open again. The handle
  // keeps the file it read open (record of the published state).
  ZQ_ASSIGN_OR_RETURN(LoadedManifest loaded, load_published_manifest(path));
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, parse_manifest(loaded.bytes));
  ZQ_TRY(check_workspace_format_version(manifest));
  ZQ_ASSIGN_OR_RETURN(PageStore store, PageStore::open_chunk_directory(path, manifest.page_count));
  const bool logged = has_commit_log_directory || manifest.commit_sequence.has_value();
  if (!logged) {
    const bool stamps_pending = end_stamps_pending(path);
    ZQ_TRY(put_back_interrupted_write(store, manifest, stamps_pending));
    // Every late stamp is gone; a marker that cannot be removed only asks for another walk.
    if (stamps_pending) (void)clear_end_stamps_pending(path);
  }
  Database db = new_workspace_database(std::move(store), path);
  adopt_published_manifest(db, std::move(loaded));
  ZQ_TRY(retrieval_hooks().verify_blob_files(path, manifest));
  ZQ_ASSIGN_OR_RETURN(db.blobs, load_directory_blob_store(path, manifest.cas_hashes));
  ZQ_TRY(load_catalog(db, manifest, true, {}));

  if (logged) db.commit_log = CommitLogLimits{};
  if (db.commit_log && db.format_version < 8) db.format_version = 7;
  return db;
}

}  // namespace

Database open_memory() {
  return Database(PageCache(PageStore::memory(), kDatabaseCachePages), create_memory_blob_store());
}

// Recovery and the load both run under the lock, so the catalog is read while nobody can
// publish: the manifest and the pages it declares are one committed state.
Result<Database> open_workspace(const fs::path& path) {
  ZQ_TRY(create_workspace_directory(path));
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(path));
  Result<Database> opened = open_workspace_holding_lock(path);
  release_workspace_lock(std::move(lock));
  return opened;
}

Result<Database> open_workspace_holding_lock(const fs::path& path) {
  ZQ_TRY(create_workspace_directory(path));
  ZQ_ASSIGN_OR_RETURN(const bool is_new, recover_holding_lock(path));
  return load_workspace(path, is_new);
}

Result<Database> open_image(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(MappedImage image, open_mapped_image(path));
  const std::span<const uint8_t> bytes = image.mapping->bytes();
  const uint64_t p = image.pages_end;
  const uint64_t m = image.manifest_offset;
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, parse_manifest(bytes.subspan(m)));
  ZQ_TRY(check_workspace_format_version(manifest));
  ZQ_TRY(check_header_version(image.format_version, manifest.format_version));
  ZQ_ASSIGN_OR_RETURN(const uint64_t r, check_pool_bounds(manifest.index_region, p, m));
  ZQ_ASSIGN_OR_RETURN(BlobStore blobs,
                      open_blob_pool(image.mapping, p, r, manifest.cas_dir, manifest.cas_hashes));
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> region,
                      check_index_region(bytes, manifest.index_region, p, m));

  Database db(PageCache(PageStore::production(image.mapping, p, m, image.format_version),
                        kDatabaseCachePages),
              std::move(blobs));
  ZQ_TRY(load_catalog(db, manifest, false, region));
  return db;
}

}  // namespace zq
