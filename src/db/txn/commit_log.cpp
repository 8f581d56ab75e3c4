#include "db/txn/commit_log.h"

#include "db/open/workspace_sync.h"
#include "db/publish/publish.h"
#include "journal/commit_log_history.h"
#include "journal/commit_log_state.h"
#include "journal/journal_files.h"
#include "journal/manifest_meta.h"
#include "journal/workspace_lock.h"

namespace zq {

CommitLogLimits commit_log_limits_or_defaults(uint64_t max_transaction_bytes,
                                              uint64_t max_retained_bytes,
                                              uint64_t max_retained_commits) {
  CommitLogLimits limits;
  if (max_transaction_bytes != 0) limits.max_transaction_bytes = max_transaction_bytes;
  if (max_retained_bytes != 0) limits.max_retained_bytes = max_retained_bytes;
  if (max_retained_commits != 0) limits.max_retained_commits = max_retained_commits;
  return limits;
}

namespace {

// Whether the manifest the workspace holds now may be in its logged form (it carries the commit
// sequence anchor): true also when it cannot be read.
bool manifest_may_be_logged(const std::filesystem::path& workspace) {
  constexpr uint64_t kManifestReadCap = uint64_t{256} << 20;
  Result<std::vector<uint8_t>> bytes =
      read_file_capped(workspace / kManifestFileName, kManifestReadCap);
  if (!bytes) return true;
  Result<ManifestMeta> meta = parse_manifest_meta(*bytes);
  return !meta || meta->commit_sequence.has_value();
}

}  // namespace

Status enable_commit_log(Database& db, const CommitLogLimits& limits) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (db.transaction.is_open()) {
    return fail(DbError::transaction("cannot configure log during a transaction"));
  }
  if (!db.workspace) {
    return fail(DbError::transaction("commit log requires a filesystem workspace"));
  }
  ZQ_TRY(check_commit_log_limits(limits));
  if (db.commit_log) {
    db.commit_log = limits;
    return ok();
  }
  // The switch is the workspace's, not this handle's: under the lock, on the catalog the
  // workspace has now, the manifest is published in its logged form, so that every handle open
  // on the workspace notices the new file and every later open finds the log on.
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(*db.workspace));
  Status switched = reload_if_changed(db);
  if (switched && !db.commit_log) {
    const uint16_t format_version = db.format_version;
    db.commit_log = limits;
    if (db.format_version < 8) db.format_version = 7;
    switched = publish_catalog_atomically(db);
    if (!switched && !manifest_may_be_logged(*db.workspace)) {
      db.commit_log.reset();
      db.format_version = format_version;
      db.manifest_durable = false;
    } else if (!switched) {
      // The logged manifest is in place (a step after its rename failed), or what is there cannot
      // be told: every handle and open finds the log on, and so does this one, but a machine
      // crash could still switch it off again.
      db.manifest_durable = false;
      switched = fail(DbError::transaction_outcome_unknown(
          "commit log was switched on but its manifest publish failed after the rename (" +
          format_error(switched.error()) + ")"));
    }
  }
  if (switched) db.commit_log = limits;
  release_workspace_lock(std::move(lock));
  return switched;
}

Result<CommitLogStatus> get_commit_log_status(Database& db) {
  ZQ_TRY(check_not_needing_reopen(db));
  // Another handle may have switched the log on since this one last looked.
  if (!db.commit_log) refresh_before_read(db);
  if (!db.commit_log) {
    return fail(DbError::transaction("commit log is not enabled; call enable_commit_log first"));
  }
  if (!db.workspace) {
    return fail(DbError::transaction("commit log requires a filesystem workspace"));
  }
  const CommitLogLimits limits = *db.commit_log;
  return read_settled_under_lock(db, false,
                                 [&] { return read_commit_log_status(*db.workspace, limits); });
}

Result<std::vector<ChangeCommit>> changes_since(Database& db, uint64_t cursor,
                                                uint64_t max_commits) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (!db.workspace) {
    return fail(DbError::transaction("change stream requires a filesystem workspace"));
  }
  return read_settled_under_lock(
      db, false, [&] { return read_changes_since(*db.workspace, cursor, max_commits); });
}

Status prune_changes(Database& db, uint64_t through) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (db.transaction.is_open()) {
    return fail(DbError::transaction("cannot prune during a transaction"));
  }
  if (!db.workspace) {
    return fail(DbError::transaction("change stream requires a filesystem workspace"));
  }
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(*db.workspace));
  db.commit_log_cache.clear();
  Status pruned = prune_commit_log(*db.workspace, through);
  release_workspace_lock(std::move(lock));
  return pruned;
}

}  // namespace zq
