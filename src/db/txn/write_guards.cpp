#include "db/txn/write_guards.h"

#include <utility>

#include "db/open/workspace_sync.h"
#include "journal/workspace_lock.h"

namespace zq {

Status begin_mutation(Database& db) {
  if (db.commit_log && !db.transaction.is_open()) {
    return fail(DbError::transaction(
        "low-level mutations on a logged workspace require an explicit transaction; SQL queries "
        "are atomic automatically"));
  }
  if (db.read_only()) return fail(DbError::read_only());
  db.manifest_durable = false;
  return ok();
}

Status run_holding_workspace_lock(Database& db, FunctionRef<Status()> body) {
  if (!db.workspace || db.transaction.is_open()) return body();
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(*db.workspace));
  if (Status synced = reload_if_changed(db); !synced) {
    release_workspace_lock(std::move(lock));
    return synced;
  }
  db.statement_lock = std::move(lock);
  Status ran = body();
  if (db.statement_lock) {
    release_workspace_lock(std::move(*db.statement_lock));
    db.statement_lock.reset();
  }
  return ran;
}

}  // namespace zq
