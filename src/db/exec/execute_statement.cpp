/*
 * Runs one parsed statement against a Database. The path depends on whether a transaction is open,
 * whether a workspace is attached, and whether the statement writes. dispatch sends each
 * StatementKind to its handler and wraps a row count, rows or nothing in a QueryResult.
 * execute_statement chooses how to call dispatch. With an open transaction or no workspace it
 * calls it directly. Reads refresh first, and EXPLAIN and SELECT retry through settled_read.
 * Writes run as their own transaction when a commit log exists, and otherwise under the workspace
 * lock. execute_statement_text adds a path that lets a join answer as text.
 */
#include "db/exec/execute_statement.h"

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "db/ddl/create_index.h"
#include "db/ddl/create_table.h"
#include "db/ddl/drop_table.h"
#include "db/exec/select_handlers.h"
#include "db/open/workspace_sync.h"
#include "db/retrieval_hooks.h"
#include "db/txn/transaction.h"
#include "db/txn/write_guards.h"
#include "db/write/delete.h"
#include "db/write/insert.h"
#include "db/write/update.h"

namespace zq {
namespace {

QueryResult mutated(uint64_t count) {
  return MutatedResult{count};
}
QueryResult done() {
  return DoneResult{};
}

bool writes(StatementKind kind) {
  // Any kind not listed, including every CREATE, DROP, INSERT, UPDATE and DELETE, counts as a
  // write.
  switch (kind) {
    case StatementKind::Explain:
    case StatementKind::Begin:
    case StatementKind::Commit:
    case StatementKind::Rollback:
    case StatementKind::SelectSimple:
    case StatementKind::SelectJoin:
      return false;
    default:
      return true;
  }
}

// The statements that only read the database (BEGIN, COMMIT and ROLLBACK write none of its rows
// but are no reads).
bool only_reads(StatementKind kind) {
  return kind == StatementKind::Explain || kind == StatementKind::SelectSimple ||
         kind == StatementKind::SelectJoin;
}

// A read outside a transaction, settled under the workspace lock when it fails with an error
// that another handle's write may have caused (read_settled_under_lock, the catalog brought in
// step under the lock). A second run starts from the budget's charges as they were before the
// first.
template <typename Read>
auto settled_read(Database& db, QueryBudget* budget, Read&& read) -> std::invoke_result_t<Read&> {
  // Snapshots the budget's counters before the first attempt, so a retry can restore them.
  const uint64_t scanned = budget != nullptr ? budget->scanned_rows : 0;
  const uint64_t bytes = budget != nullptr ? budget->materialized_bytes : 0;
  bool again = false;
  return read_settled_under_lock(db, true, [&] {
    // On a second run the counters go back to the snapshot, so rows scanned by the failed attempt
    // are not charged twice.
    if (again && budget != nullptr) {
      budget->scanned_rows = scanned;
      budget->materialized_bytes = bytes;
    }
    again = true;
    return read();
  });
}

Result<QueryResult> explain(Database& db, const Statement::Explain& statement,
                            QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(RowsResult plan, render_explain(db, *statement.select));
  if (budget) {
    // Each EXPLAIN row is charged to the budget, and the first charge that fails returns its error
    // instead of the plan.
    for (const std::vector<Value>& row : plan.rows) ZQ_TRY(charge_row_bytes(*budget, row));
  }
  return QueryResult(std::move(plan));
}

Result<QueryResult> create_table_with_constraints(
    Database& db, const Statement::CreateTableWithConstraints& statement) {
  // IF NOT EXISTS succeeds on an existing table without comparing its columns.
  if (statement.if_not_exists && db.tables.contains(statement.table)) return done();
  std::vector<std::string> columns;
  std::vector<std::string> unique;
  std::vector<std::string> not_null;
  std::map<std::string, Value> defaults;
  for (const ColumnDefinition& column : statement.columns) {
    columns.push_back(column.name);
    if (column.unique) unique.push_back(column.name);
    if (column.not_null) not_null.push_back(column.name);
    // insert_or_assign means that when a column name repeats, its last DEFAULT wins.
    if (column.default_value) defaults.insert_or_assign(column.name, *column.default_value);
  }
  ZQ_TRY(create_table(db, statement.table, columns, unique, not_null, defaults, statement.checks));
  return done();
}

Result<QueryResult> update_set_default(Database& db, const Statement::UpdateSetDefault& statement,
                                       QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const Table* table, find_table(db, statement.table));
  auto found = table->defaults.find(statement.column);
  // A column with no declared default is set to NULL; the update then goes through the same
  // update_rows path as UPDATE ... SET.
  Value value = found == table->defaults.end() ? Value::null() : found->second;
  ZQ_ASSIGN_OR_RETURN(const uint64_t count,
                      update_rows(db, statement.table, statement.column, std::move(value),
                                  statement.predicate, budget));
  return mutated(count);
}

// Runs one statement by its kind, inside whatever transaction is open; `labels_read` and
// `ids_read` as for execute_statement.
Result<QueryResult> dispatch(Database& db, Statement& statement, QueryBudget* budget,
                             const std::vector<std::string>* labels_read = nullptr,
                             std::optional<IdColumn>* ids_read = nullptr) {
  // A non-const reference, because UpdateSet moves its value out of the statement below.
  Statement::Node& node = statement.node;
  switch (statement.kind()) {
    case StatementKind::Explain:
      return explain(db, std::get<Statement::Explain>(node), budget);
    case StatementKind::Begin:
      ZQ_TRY(begin_transaction(db));
      return done();
    case StatementKind::Commit:
      ZQ_TRY(commit_transaction(db));
      return done();
    case StatementKind::Rollback:
      ZQ_TRY(rollback_transaction(db));
      return done();
    case StatementKind::CreateTable: {
      const auto& s = std::get<Statement::CreateTable>(node);
      // Plain CREATE TABLE passes no defaults and no checks.
      ZQ_TRY(create_table(db, s.table, s.columns, s.unique_columns, s.not_null_columns, {}, {}));
      return done();
    }
    case StatementKind::CreateTableIfNotExists: {
      const auto& s = std::get<Statement::CreateTableIfNotExists>(node);
      // An existing table makes IF NOT EXISTS a no-op; otherwise create_table_plain builds it.
      if (db.tables.contains(s.table)) return done();
      ZQ_TRY(create_table_plain(db, s.table, s.columns, s.unique_columns, s.not_null_columns));
      return done();
    }
    case StatementKind::CreateTableWithConstraints:
      return create_table_with_constraints(db,
                                           std::get<Statement::CreateTableWithConstraints>(node));
    case StatementKind::InsertRow: {
      ZQ_ASSIGN_OR_RETURN(const uint64_t n,
                          insert_row(db, std::get<Statement::InsertRow>(node), budget));
      return mutated(n);
    }
    case StatementKind::InsertRows: {
      ZQ_ASSIGN_OR_RETURN(const uint64_t n,
                          insert_rows(db, std::get<Statement::InsertRows>(node), budget));
      return mutated(n);
    }
    case StatementKind::InsertWithColumns: {
      ZQ_ASSIGN_OR_RETURN(
          const uint64_t n,
          insert_with_columns(db, std::get<Statement::InsertWithColumns>(node), budget));
      return mutated(n);
    }
    case StatementKind::CreateRetrievalIndex:
      ZQ_TRY(retrieval_hooks().create_index(db, std::get<Statement::CreateRetrievalIndex>(node)));
      return done();
    case StatementKind::DropIndex:
      ZQ_TRY(retrieval_hooks().drop_index(db, std::get<Statement::DropIndex>(node)));
      return done();
    case StatementKind::CreateIndex:
      ZQ_TRY(execute_create_index(db, std::get<Statement::CreateIndex>(node), budget));
      return done();
    case StatementKind::SelectSimple: {
      ZQ_ASSIGN_OR_RETURN(
          RowsResult rows,
          execute_select_simple(db, std::get<Statement::SelectSimple>(node), budget, labels_read,
                                ids_read));
      return QueryResult(std::move(rows));
    }
    case StatementKind::SelectJoin: {
      ZQ_ASSIGN_OR_RETURN(RowsResult rows,
                          execute_select_join(db, std::get<Statement::SelectJoin>(node), budget));
      return QueryResult(std::move(rows));
    }
    case StatementKind::UpdateSet: {
      auto& s = std::get<Statement::UpdateSet>(node);
      // The assigned value is moved out of the statement, so the statement no longer holds it
      // afterward.
      ZQ_ASSIGN_OR_RETURN(const uint64_t n, update_rows(db, s.table, s.column, std::move(s.value),
                                                        s.predicate, budget));
      return mutated(n);
    }
    case StatementKind::UpdateSetDefault:
      return update_set_default(db, std::get<Statement::UpdateSetDefault>(node), budget);
    case StatementKind::Delete: {
      const auto& s = std::get<Statement::Delete>(node);
      ZQ_ASSIGN_OR_RETURN(const uint64_t n, delete_rows(db, s.table, s.predicate, budget));
      return mutated(n);
    }
    case StatementKind::DropTable:
      ZQ_TRY(drop_table_maintaining_retrieval(db, std::get<Statement::DropTable>(node).table));
      return done();
    case StatementKind::DropTableIfExists: {
      const auto& s = std::get<Statement::DropTableIfExists>(node);
      // A missing table makes DROP ... IF EXISTS succeed without doing anything.
      if (!db.tables.contains(s.table)) return done();
      ZQ_TRY(drop_table_maintaining_retrieval(db, s.table));
      return done();
    }
  }
  return done();
}

// The automatic transaction of a writing statement on a logged workspace: the statement is the
// body of a transaction of its own.
Result<QueryResult> run_automatic_transaction(Database& db, Statement& statement,
                                              QueryBudget* budget) {
  // Set only inside the body; if run_in_transaction reports a failure, ZQ_TRY returns before the
  // value is read. labels_read and ids_read are not passed on this path.
  std::optional<QueryResult> result;
  ZQ_TRY(run_in_transaction(db, [&]() -> Status {
    ZQ_ASSIGN_OR_RETURN(result, dispatch(db, statement, budget));
    return ok();
  }));
  return std::move(*result);
}

}  // namespace

Result<QueryResult> execute_statement(Database& db, Statement statement, QueryBudget* budget,
                                      const std::vector<std::string>* labels_read,
                                      std::optional<IdColumn>* ids_read) {
  // The reopen check comes before every path, reads and writes alike.
  ZQ_TRY(check_not_needing_reopen(db));
  // Inside an open transaction, statements run directly, BEGIN, COMMIT and ROLLBACK included.
  // Without a workspace there is no lock to take and nothing to refresh.
  if (db.transaction.is_open() || !db.workspace) {
    return dispatch(db, statement, budget, labels_read, ids_read);
  }
  if (!writes(statement.kind())) {
    refresh_before_read(db);
    // BEGIN, COMMIT and ROLLBACK get the refresh but run once, without the settled retry.
    if (!only_reads(statement.kind())) {
      return dispatch(db, statement, budget, labels_read, ids_read);
    }
    return settled_read(db, budget,
                        [&] { return dispatch(db, statement, budget, labels_read, ids_read); });
  }
  if (db.commit_log) return run_automatic_transaction(db, statement, budget);
  // A write outside a transaction holds the workspace lock while it runs, on the catalog the
  // workspace has now. When another handle switched the commit log on, the write runs as a
  // logged workspace's does, its BEGIN taking the lock over.
  std::optional<QueryResult> result;
  ZQ_TRY(run_holding_workspace_lock(db, [&]() -> Status {
    ZQ_ASSIGN_OR_RETURN(result, db.commit_log ? run_automatic_transaction(db, statement, budget)
                                              : dispatch(db, statement, budget));
    return ok();
  }));
  return std::move(*result);
}

Result<std::variant<QueryResult, QueryText>> execute_statement_text(Database& db,
                                                                    Statement statement) {
  using Answer = std::variant<QueryResult, QueryText>;
  // Anything but a join runs through execute_statement with no budget.
  if (statement.kind() != StatementKind::SelectJoin) {
    ZQ_ASSIGN_OR_RETURN(QueryResult result, execute_statement(db, std::move(statement), nullptr));
    return Answer(std::move(result));
  }
  // A read: the prologue of execute_statement, then the text when the join has that form.
  ZQ_TRY(check_not_needing_reopen(db));
  // Refreshes only outside a transaction on a workspace, as execute_statement does; settled_read
  // below is used whatever the transaction state.
  if (!db.transaction.is_open() && db.workspace) refresh_before_read(db);
  const auto& select = std::get<Statement::SelectJoin>(statement.node);
  return settled_read(db, nullptr, [&]() -> Result<Answer> {
    ZQ_ASSIGN_OR_RETURN(std::optional<QueryText> text, execute_select_join_text(db, select));
    if (text) return Answer(std::move(*text));
    // A join without the text form falls back to dispatch, with no budget, labels or id column.
    ZQ_ASSIGN_OR_RETURN(QueryResult result, dispatch(db, statement, nullptr));
    return Answer(std::move(result));
  });
}

DbError query_error_from_display(const JsonError& error) {
  // Carries the JSON display error's text as a query error.
  return DbError::query(error.to_string());
}

}  // namespace zq
