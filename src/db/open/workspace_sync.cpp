/*
 * Keeps a workspace handle's catalog in step with the published manifest. reload_if_changed
 * compares the published state on disk with what the handle knows, then either refreshes the
 * stored stamp or reloads through open_workspace_holding_lock. refresh_before_read and
 * lock_to_read_again take the workspace lock themselves before calling it. reload_workspace builds
 * a fresh handle and carries this one's settings over.
 */
#include "db/open/workspace_sync.h"

#include <utility>

#include "db/open/open.h"
#include "db/publish/published_state.h"
#include "journal/manifest_meta.h"
#include "journal/pending_end_stamps.h"
#include "journal/workspace_lock.h"
#include "platform/file_ops.h"

namespace zq {

Status reload_if_changed(Database& db, std::vector<uint8_t>* manifest) {
  if (!db.workspace || db.transaction.is_open()) return ok();
  std::vector<uint8_t> bytes;
  ZQ_ASSIGN_OR_RETURN(const PublishedState current, read_published_state(*db.workspace, &bytes));
  // A pending-end-stamps marker is a write that died or failed before its manifest: the load
  // puts its pages back, whatever the manifest says.
  const bool stamps_pending = !db.commit_log && end_stamps_pending(*db.workspace);
  // A known state only updates the stamp, so the next refresh_before_read compares against the
  // current manifest file.
  if (is_known_state(db, current) && !stamps_pending) {
    db.published->stamp = current.stamp;
    if (manifest != nullptr) *manifest = std::move(bytes);
    return ok();
  }
  return reload_workspace(db);
}

Status reload_workspace(Database& db) {
  // The reload is built in a separate handle and assigned only on success, so a failure leaves db
  // as it was.
  ZQ_ASSIGN_OR_RETURN(Database reloaded, open_workspace_holding_lock(*db.workspace));
  // This handle's settings survive the reload; a commit log switched on elsewhere stays on.
  if (db.commit_log) reloaded.commit_log = db.commit_log;
  reloaded.autopublish = db.autopublish;
  reloaded.atomic_manifest = db.atomic_manifest;
  // Reset whatever the old handle held.
  reloaded.manifest_durable = false;
  reloaded.statement_lock = std::move(db.statement_lock);
  db = std::move(reloaded);
  return ok();
}

void refresh_before_read(Database& db) {
  // Skipped while a statement holds the lock, so a settled second read never reloads under itself.
  if (!db.workspace || db.transaction.is_open() || db.statement_lock) return;
  if (db.published) {
    const Result<PathStamp> stamp = read_path_stamp(*db.workspace / kManifestFileName);
    // An unreadable or unchanged stamp skips locking; without a published state, every read tries
    // to lock.
    if (!stamp || *stamp == db.published->stamp) return;
  }
  Result<FileLock> lock = lock_workspace(*db.workspace);
  // A lock that cannot be taken leaves the catalog as it is, and a failed reload below is ignored
  // too.
  if (!lock) return;
  (void)reload_if_changed(db);
  release_workspace_lock(std::move(*lock));
}

bool read_may_have_met_a_write(const Database& db, const DbError& error) {
  if (!db.workspace || db.transaction.is_open() || db.statement_lock) return false;
  switch (error.kind()) {
    case ErrorKind::Io:
    case ErrorKind::Corruption:
    case ErrorKind::PageFault:
    case ErrorKind::BufferTooSmall:
    case ErrorKind::OutOfBounds:
    case ErrorKind::InvalidPageType:
    case ErrorKind::CasMiss:
    case ErrorKind::Manifest:
      return true;
    default:
      return false;
  }
}

Result<FileLock> lock_to_read_again(Database& db, bool sync_catalog) {
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(*db.workspace));
  if (sync_catalog) {
    if (Status reloaded = reload_if_changed(db); !reloaded) {
      // The lock is released before the reload's failure is returned, so the caller holds nothing
      // on error.
      release_workspace_lock(std::move(lock));
      return fail(std::move(reloaded).error());
    }
  }
  return lock;
}

}  // namespace zq
