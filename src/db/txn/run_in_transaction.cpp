// The run-in-transaction wrappers: a write (the body) inside a transaction of its own, or inside
// the caller's, so that it happens entirely or not at all. A failed body or commit is rolled
// back; when that rollback fails too, both display texts travel in one TransactionOutcomeUnknown.
#include <utility>

#include "db/catalog/publish.h"
#include "db/ddl/drop_table.h"
#include "db/retrieval_hooks.h"
#include "db/txn/transaction.h"
#include "db/write/row_writes.h"
#include "db/write/write_bodies.h"

namespace zq {

// The first {} takes the operation's error, the second the rollback's.
DbError make_rollback_failure_error(const DbError& first, const DbError& rollback) {
  return DbError::both_failed(first, rollback, "operation failed ({}); rollback also failed ({})");
}

Status run_in_transaction(Database& db, TransactionBody body) {
  // A failed begin returns before the body runs, so there is nothing to roll back.
  ZQ_TRY(begin_transaction(db));
  Status ran = body();
  if (!ran) {
    // A body that failed after ending the transaction itself leaves nothing to roll back; its
    // error returns as is.
    if (!db.transaction.is_open()) return ran;
    Status rolled_back = rollback_transaction(db);
    if (!rolled_back) return fail(make_rollback_failure_error(ran.error(), rolled_back.error()));
    return ran;
  }
  // A body that succeeded but left no transaction open fails here, with nothing committed by this
  // call.
  if (!db.transaction.is_open()) {
    return fail(DbError::transaction("transaction callback changed the transaction state"));
  }
  Status committed = commit_transaction(db);
  // A failed commit that already closed the transaction returns its own error without a second
  // rollback.
  if (committed || !db.transaction.is_open()) return committed;
  Status rolled_back = rollback_transaction(db);
  if (!rolled_back) {
    return fail(DbError::both_failed(committed.error(), rolled_back.error(),
                                     "commit failed ({}); rollback also failed ({})"));
  }
  return committed;
}

Status run_statement_in_transaction(Database& db, TransactionBody body) {
  // With the caller's transaction open there is no begin or commit here, and a failure rolls back
  // the caller's whole transaction, not just this statement.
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

Status run_insert_in_transaction(Database& db, std::string_view table,
                                 std::vector<std::vector<Value>> rows) {
  return run_statement_in_transaction(
      db, [&]() -> Status { return insert_rows_each(db, table, std::move(rows)); });
}

Result<uint64_t> run_update_in_transaction(Database& db, UpdateWork& work) {
  uint64_t updated = 0;
  ZQ_TRY(run_statement_in_transaction(db, [&]() -> Status {
    // The count is set only when the update succeeds; on failure the caller gets the error
    // instead.
    ZQ_ASSIGN_OR_RETURN(updated, update_row_versions(db, work));
    return ok();
  }));
  return updated;
}

Status run_index_build_in_transaction(Database& db, PersistentRetrievalIndex index) {
  return run_statement_in_transaction(db, [&]() -> Status {
    std::string name = index.definition.name;
    // Replaces any index of the same name; the manifest is marked not durable and is published at
    // once only when autopublish is on.
    db.retrieval_indexes.insert_or_assign(std::move(name), std::move(index));
    db.manifest_durable = false;
    if (db.autopublish) return publish_catalog(db);
    return ok();
  });
}

Status append_row_maintaining_retrieval(Database& db, std::string_view table,
                                        std::vector<Value> values) {
  // A table without a retrieval index takes the plain append outside any transaction; with one,
  // the row version goes in inside a statement transaction.
  if (!table_has_retrieval_index(db, table)) return append_row(db, table, std::move(values));
  return run_statement_in_transaction(
      db, [&]() -> Status { return insert_row_version(db, table, std::move(values)); });
}

Result<uint64_t> end_row_versions_maintaining_retrieval(Database& db, std::string_view table,
                                                        std::span<const MatchedRow> rows) {
  // Same split as the append; the count is the row versions delete_row_versions ended.
  if (!table_has_retrieval_index(db, table)) return end_row_versions(db, table, rows);
  uint64_t ended = 0;
  ZQ_TRY(run_statement_in_transaction(db, [&]() -> Status {
    ZQ_ASSIGN_OR_RETURN(ended, delete_row_versions(db, table, rows));
    return ok();
  }));
  return ended;
}

Status drop_table_maintaining_retrieval(Database& db, std::string_view table) {
  // The drop runs in a statement transaction only for a table that has a retrieval index.
  if (!table_has_retrieval_index(db, table)) return drop_table(db, table);
  return run_statement_in_transaction(db, [&]() -> Status { return drop_table(db, table); });
}

}  // namespace zq
