/*
 * Runs one row-writing statement once per parameter list inside a single transaction of its own.
 * The text is prepared and parsed once, then its kind, the absence of an open transaction and
 * every row's length against the placeholder count are checked before the transaction begins, so a
 * bad row fails with nothing written. The rows then run one by one through execute_prepared, their
 * mutation counts summed.
 */
#include "db/statement_api/write_batch.h"

#include <string>
#include <variant>

#include "db/statement_api/prepared_statement.h"
#include "db/txn/transaction.h"

namespace zq {

namespace {

// Only these six kinds pass; every other kind is refused before anything runs.
bool is_row_write(StatementKind kind) {
  switch (kind) {
    case StatementKind::InsertRow:
    case StatementKind::InsertRows:
    case StatementKind::InsertWithColumns:
    case StatementKind::UpdateSet:
    case StatementKind::UpdateSetDefault:
    case StatementKind::Delete:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<uint64_t> execute_many(Database& db, std::string_view sql,
                              std::span<const std::vector<Value>> rows) {
  ZQ_TRY(check_not_needing_reopen(db));
  ZQ_ASSIGN_OR_RETURN(const PreparedParse checked, prepare_and_parse(sql));
  if (!is_row_write(checked.statement.kind())) {
    return fail(DbError::query("execute_many expects INSERT, UPDATE or DELETE"));
  }
  if (db.transaction.is_open()) {
    return fail(DbError::transaction(
        "execute_many owns its transaction; call it outside an active transaction"));
  }
  const uint64_t expected = checked.prepared.parameter_count;
  for (const std::vector<Value>& row : rows) {
    if (row.size() != expected) {
      return fail(DbError::schema("batch row expects " + std::to_string(expected) +
                                  " parameters, got " + std::to_string(row.size())));
    }
  }
  if (rows.empty()) return uint64_t{0};

  uint64_t total = 0;
  ZQ_TRY(run_in_transaction(db, [&]() -> Status {
    for (const std::vector<Value>& row : rows) {
      // A row's error returns from the body, and run_in_transaction then rolls back the rows
      // already written.
      ZQ_ASSIGN_OR_RETURN(const QueryResult result, execute_prepared(db, checked.prepared, row));
      // A result that is not a mutation count adds nothing to the total.
      if (const auto* mutated = std::get_if<MutatedResult>(&result)) {
        if (__builtin_add_overflow(total, mutated->count, &total)) {
          return fail(DbError::resource_limit("batch affected-row count overflow"));
        }
      }
    }
    return ok();
  }));
  return total;
}

}  // namespace zq
