#include "db/txn/commit_log.h"

#include "journal/commit_log_history.h"
#include "journal/commit_log_state.h"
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

Status enable_commit_log(Database& db, const CommitLogLimits& limits) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (db.transaction.is_open()) {
    return fail(DbError::transaction("cannot configure log during a transaction"));
  }
  if (!db.workspace) {
    return fail(DbError::transaction("commit log requires a filesystem workspace"));
  }
  ZQ_TRY(check_commit_log_limits(limits));
  db.commit_log = limits;
  db.manifest_durable = false;
  if (db.format_version < 8) db.format_version = 7;
  return ok();
}

Result<CommitLogStatus> get_commit_log_status(const Database& db) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (!db.commit_log) {
    return fail(DbError::transaction("commit log is not enabled; call enable_commit_log first"));
  }
  if (!db.workspace) {
    return fail(DbError::transaction("commit log requires a filesystem workspace"));
  }
  return read_commit_log_status(*db.workspace, *db.commit_log);
}

Result<std::vector<ChangeCommit>> changes_since(const Database& db, uint64_t cursor,
                                                uint64_t max_commits) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (!db.workspace) {
    return fail(DbError::transaction("change stream requires a filesystem workspace"));
  }
  return read_changes_since(*db.workspace, cursor, max_commits);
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
