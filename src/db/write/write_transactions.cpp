/*
 * Wraps the write bodies in run_statement_in_transaction, which starts a transaction of its own or
 * joins the caller's. The retrieval-maintaining forms first ask whether the table carries a
 * persistent retrieval index, and skip the transaction entirely when it does not.
 */
#include "db/write/write_transactions.h"

#include <utility>

#include "db/retrieval_hooks.h"
#include "db/write/row_writes.h"
#include "db/write/write_bodies.h"

namespace zq {

Status run_insert_in_transaction(Database& db, std::string_view table,
                                 std::vector<std::vector<Value>> rows) {
  // The lambda captures `rows` by reference and moves it on only when the body runs.
  return run_statement_in_transaction(
      db, [&]() -> Status { return insert_rows_each(db, table, std::move(rows)); });
}

Result<uint64_t> run_update_in_transaction(Database& db, UpdateWork& work) {
  uint64_t updated = 0;
  // The body can return only a Status, so the row count leaves through `updated`.
  ZQ_TRY(run_statement_in_transaction(db, [&]() -> Status {
    ZQ_ASSIGN_OR_RETURN(updated, update_row_versions(db, work));
    return ok();
  }));
  return updated;
}

Status append_row_maintaining_retrieval(Database& db, std::string_view table,
                                        std::vector<Value> values) {
  // Without an index there is no upkeep to keep consistent with the row, so the plain append runs
  // with no transaction.
  if (!table_has_retrieval_index(db, table)) return append_row(db, table, std::move(values));
  return run_statement_in_transaction(
      db, [&]() -> Status { return insert_row_version(db, table, std::move(values)); });
}

Result<uint64_t> end_row_versions_maintaining_retrieval(Database& db, std::string_view table,
                                                        std::span<const MatchedRow> rows) {
  if (!table_has_retrieval_index(db, table)) return end_row_versions(db, table, rows);
  uint64_t ended = 0;
  ZQ_TRY(run_statement_in_transaction(db, [&]() -> Status {
    ZQ_ASSIGN_OR_RETURN(ended, delete_row_versions(db, table, rows));
    return ok();
  }));
  return ended;
}

Status run_maintaining_retrieval(Database& db, std::string_view table, TransactionBody body) {
  if (!table_has_retrieval_index(db, table)) return body();
  return run_statement_in_transaction(db, body);
}

}  // namespace zq
