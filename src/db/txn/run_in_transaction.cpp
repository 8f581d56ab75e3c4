// The run-in-transaction wrappers: a write (the body) inside a transaction of its own, or inside
// the caller's, so that it happens entirely or not at all. A failed body or commit is rolled
// back; when that rollback fails too, both display texts travel in one TransactionOutcomeUnknown.
#include <utility>

#include "db/publish/publish.h"
#include "db/txn/transaction.h"

namespace zq {

DbError make_rollback_failure_error(const DbError& first, const DbError& rollback) {
  return DbError::both_failed(first, rollback, "operation failed ({}); rollback also failed ({})");
}

Status run_in_transaction(Database& db, TransactionBody body) {
  ZQ_TRY(begin_transaction(db));
  Status ran = body();
  if (!ran) {
    if (!db.transaction.is_open()) return ran;
    Status rolled_back = rollback_transaction(db);
    if (!rolled_back) return fail(make_rollback_failure_error(ran.error(), rolled_back.error()));
    return ran;
  }
  if (!db.transaction.is_open()) {
    return fail(DbError::transaction("transaction callback changed the transaction state"));
  }
  Status committed = commit_transaction(db);
  if (committed || !db.transaction.is_open()) return committed;
  Status rolled_back = rollback_transaction(db);
  if (!rolled_back) {
    return fail(DbError::both_failed(committed.error(), rolled_back.error(),
                                     "commit failed ({}); rollback also failed ({})"));
  }
  return committed;
}

Status run_statement_in_transaction(Database& db, TransactionBody body) {
  if (!db.transaction.is_open()) return run_in_transaction(db, body);
  Status ran = body();
  if (ran || !db.transaction.is_open()) return ran;
  Status rolled_back = rollback_transaction(db);
  if (!rolled_back) {
    return fail(
        DbError::both_failed(ran.error(), rolled_back.error(),
                             "statement failed ({}); transaction rollback also failed ({})"));
  }
  return ran;
}

Status run_index_build_in_transaction(Database& db, PersistentRetrievalIndex index) {
  return run_statement_in_transaction(db, [&]() -> Status {
    std::string name = index.definition.name;
    db.retrieval_indexes.insert_or_assign(std::move(name), std::move(index));
    db.manifest_durable = false;
    if (db.autopublish) return publish_catalog(db);
    return ok();
  });
}

}  // namespace zq
