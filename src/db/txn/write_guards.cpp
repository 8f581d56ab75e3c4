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

void note_unpublished_change(Database& db) {
  db.unpublished_change = true;
}

namespace {

// After a write outside a transaction failed with the lock still held: a write that changed the
// handle (its catalog, pages or blobs) before it failed is undone by loading the workspace again,
// which also puts back what it wrote before its manifest. A transaction the write opened has
// rolled back already, and a logged workspace's writes are all transactions.
void put_back_failed_write(Database& db) {
  if (!db.statement_lock || db.transaction.is_open() || db.commit_log || !db.unpublished_change) {
    return;
  }
  // A reload that fails too leaves the handle unlike its workspace until it is reopened.
  if (!reload_workspace(db)) db.needs_reopen = true;
}

}  // namespace

Status run_holding_workspace_lock(Database& db, FunctionRef<Status()> body) {
  if (!db.workspace || db.transaction.is_open()) return body();
  ZQ_ASSIGN_OR_RETURN(FileLock lock, lock_workspace(*db.workspace));
  if (Status synced = reload_if_changed(db); !synced) {
    release_workspace_lock(std::move(lock));
    return synced;
  }
  db.statement_lock = std::move(lock);
  db.unpublished_change = false;
  Status ran = body();
  if (!ran) put_back_failed_write(db);
  if (db.statement_lock) {
    release_workspace_lock(std::move(*db.statement_lock));
    db.statement_lock.reset();
  }
  return ran;
}

}  // namespace zq
