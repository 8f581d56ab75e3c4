// Stand-in bodies for the transaction operations until they are built: every operation that
// would open, end or join a transaction fails with Transaction "transactions are not available
// yet", so no transaction is ever open. The one-row members still run their plain path for a
// table without a persistent retrieval index, which involves no transaction. The real
// transaction module replaces this file and keeps db/transaction.h.
#include "db/ddl/drop_table.h"
#include "db/row_writes.h"
#include "db/transaction.h"
#include "retrieval/upkeep_seam.h"

namespace zq {
namespace {

tl::unexpected<DbError> pending() {
  return fail(DbError::transaction("transactions are not available yet"));
}

}  // namespace

Status begin_transaction(Database&) {
  return pending();
}
Status commit_transaction(Database&) {
  return pending();
}
Status rollback_transaction(Database&) {
  return pending();
}

DbError make_rollback_failure_error(const DbError& first, const DbError& rollback) {
  return DbError::both_failed(first, rollback, "operation failed ({}); rollback also failed ({})");
}

Status run_in_transaction(Database&, TransactionBody) {
  return pending();
}
Status run_statement_in_transaction(Database&, TransactionBody) {
  return pending();
}

Status run_insert_in_transaction(Database&, std::string_view, std::vector<std::vector<Value>>) {
  return pending();
}
Result<uint64_t> run_update_in_transaction(Database&, UpdateWork&) {
  return pending();
}

Status append_row_maintaining_retrieval(Database& db, std::string_view table,
                                        std::vector<Value> values) {
  if (table_has_retrieval_index(db, table)) return pending();
  return append_row(db, table, std::move(values));
}

Result<uint64_t> end_row_versions_maintaining_retrieval(Database& db, std::string_view table,
                                                        std::span<const MatchedRow> rows) {
  if (table_has_retrieval_index(db, table)) return pending();
  return end_row_versions(db, table, rows);
}

Status drop_table_maintaining_retrieval(Database& db, std::string_view table) {
  if (table_has_retrieval_index(db, table)) return pending();
  return drop_table(db, table);
}

}  // namespace zq
