#include "db/txn/write_guards.h"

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

}  // namespace zq
