// Database: the handle of one open database. Every database operation takes it; the C interface
// hands it to the host as an opaque pointer and releases it on close.
//
// Owns every part: the page cache (which owns the page store), the blob store, the table map,
// the retrieval index map, the kept manifest handle and the flags that steer publishing. The
// storage (cache, store, blobs) sits behind one exclusive-use guard and the kept manifest handle
// behind another: an overlapping second use is an internal fault, never a wait. A handle is used
// by one thread at a time. Releasing it writes nothing: dirty pages are dropped, not flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/hash.h"
#include "base/movable_flag.h"
#include "db/persistent_index.h"
#include "db/table.h"
#include "db/transaction_state.h"
#include "journal/commit_log_cache.h"
#include "journal/commit_log_limits.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "storage/blob_store.h"
#include "storage/page_cache.h"
#include "storage/page_store.h"

namespace zq {

// A workspace's published state as one handle last read or wrote it: the manifest file's stamp
// and the digest of its bytes. Another handle or process that publishes changes the bytes or
// puts a new manifest file in place (a publish that replaces it, a ROLLBACK, a recovery, the
// commit log switched on); the handle holds the file it knows open (Database::manifest_file), so
// a file of another identity at the path always means a replacement, even with equal bytes.
struct PublishedState {
  PathStamp stamp;
  Digest digest{};
  bool operator==(const PublishedState&) const = default;
};

struct Database {
  Database(PageCache cache_in, BlobStore blobs_in)
      : blobs(std::move(blobs_in)), cache(std::move(cache_in)) {}
  Database(Database&&) = default;
  Database& operator=(Database&&) = default;

  // Present while the commit log is on (workspaces only).
  std::optional<CommitLogLimits> commit_log;
  // What this handle knows of the workspace's `.zq-log`, so BEGIN and logged publishes need not
  // walk every retained commit again.
  CommitLogCache commit_log_cache;
  TransactionState transaction;
  BlobStore blobs;
  // The workspace directory; present exactly when the page store is of the Development kind.
  std::optional<std::filesystem::path> workspace;
  PageCache cache;
  // The last stamp given to an appended version or a batch of ended versions; the snapshot of a
  // read that names none.
  uint64_t clock = 0;
  TableMap tables;
  std::map<std::string, PersistentRetrievalIndex, std::less<>> retrieval_indexes;
  // Workspaces only: the manifest file this handle last loaded or wrote (`published`), kept
  // open: while the handle holds it no other file can take its identity.
  std::optional<File> manifest_file;
  // The floor of the format version publish writes.
  uint16_t format_version = 1;
  // Every write outside a transaction ends with a publish.
  bool autopublish = false;
  // Publish flushes chunk files and replaces the manifest atomically.
  bool atomic_manifest = false;
  // The manifest on disk was last written atomically and nothing changed since.
  bool manifest_durable = false;
  // Set where an unknown-outcome failure leaves the handle unlike its workspace (a ROLLBACK whose
  // restore or reload failed); the handle then refuses every operation until it is reopened.
  bool needs_reopen = false;
  // Set by a write right before it first changes the catalog, the pages or the blobs; cleared
  // when a write outside a transaction starts. Such a write that fails with it set is undone by
  // loading the workspace again (db/txn/write_guards.h).
  bool unpublished_change = false;
  // Workspaces only: the published state this handle last loaded or wrote.
  std::optional<PublishedState> published;
  // The workspace lock a write outside a transaction holds while it runs; a transaction the
  // write opens for itself takes it over and releases it when it ends.
  std::optional<FileLock> statement_lock;
  // The workspace lock file as this handle's last committed transaction left it, open and
  // unlocked, for the next BEGIN to lock again (lock_workspace).
  FileLock kept_lock;

  // Guards the cache, the page store and the blob store.
  MovableExclusiveFlag storage_guard;
  // Guards manifest_file.
  MovableExclusiveFlag manifest_file_guard;

  bool read_only() const { return !cache.store().writable(); }
  PageStoreKind store_kind() const { return cache.store().kind(); }
};

// TransactionOutcomeUnknown "reopen the database before further operations" on a handle left
// unlike its workspace; checked first by every statement, transaction, batch, export and
// commit-log operation.
inline Status check_not_needing_reopen(const Database& db) {
  if (!db.needs_reopen) return ok();
  return fail(
      DbError::transaction_outcome_unknown("reopen the database before further operations"));
}

// The capacity every open path gives the page cache.
inline constexpr uint64_t kDatabaseCachePages = kPageCacheCapacity;

// The table of that name, or TableNotFound carrying the name as given.
inline Result<const Table*> find_table(const Database& db, std::string_view name) {
  const auto it = db.tables.find(name);
  if (it == db.tables.end()) return fail(DbError::table_not_found(std::string(name)));
  return &it->second;
}
inline Result<Table*> find_table(Database& db, std::string_view name) {
  const auto it = db.tables.find(name);
  if (it == db.tables.end()) return fail(DbError::table_not_found(std::string(name)));
  return &it->second;
}

}  // namespace zq
