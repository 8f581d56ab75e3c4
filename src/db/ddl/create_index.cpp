#include "db/ddl/create_index.h"

#include <utility>

#include <set>
#include <string>

#include "base/exclusive.h"
#include "db/access/table_rows.h"
#include "db/publish/publish.h"
#include "db/txn/write_guards.h"
#include "db/write/row_checks.h"
#include "storage/table_scan.h"

namespace zq {
namespace {

DbError no_column(std::string_view column) {
  return DbError::schema("no column `" + std::string(column) + "`");
}

// The visible rows must hold no two SQL-equal non-NULL values in the column. The rows are read
// as a scan without a predicate reads them (same charges); only the column's values are kept,
// normalised so that one ordered set finds every equal pair.
Status check_unique_values(Database& db, std::string_view table_name, std::string_view column,
                           QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const Table* table, find_table(std::as_const(db), table_name));
  const std::optional<size_t> at = column_position(table->columns, column);
  if (!at) return fail(no_column(column));
  std::set<Value> seen;
  bool duplicate = false;
  ZQ_TRY(visit_table_rows(db, table_name, nullptr, std::nullopt, budget,
                          [&](std::vector<Value>& values) {
                            Value& value = values[*at];
                            if (duplicate || value.is_null()) return;
                            if (!seen.insert(unique_set_key(value)).second) duplicate = true;
                          }));
  if (duplicate) {
    return fail(DbError::schema("cannot create unique index: duplicate value in `" +
                                std::string(column) + "`"));
  }
  return ok();
}

}  // namespace

Status create_index(Database& db, std::string_view table_name, std::string_view column,
                    QueryBudget* budget) {
  ZQ_TRY(begin_mutation(db));
  ZQ_ASSIGN_OR_RETURN(Table * found, find_table(db, table_name));
  Table& table = *found;
  const std::optional<size_t> at = column_position(table.columns, column);
  if (!at) return fail(no_column(column));

  ColumnIndex built;
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    // Every stored version, visible or not.
    ZQ_TRY(walk_table_chain(
        db.cache, table, db.blobs,
        [&](RowAddress address, const RowEnvelope&, std::vector<Value>& values) -> Status {
          if (budget) {
            ZQ_TRY(charge_scanned_row(*budget));
            ZQ_TRY(charge_row_bytes(*budget, values));
          }
          insert_index_entry(built, values[*at], address);
          return ok();
        }));
  }
  if (budget) ZQ_TRY(check_budget(*budget));
  note_unpublished_change(db);
  table.column_indexes.insert_or_assign(std::string(column), std::move(built));
  if (db.autopublish) ZQ_TRY(publish_catalog(db));
  return ok();
}

Status execute_create_index(Database& db, const Statement::CreateIndex& statement,
                            QueryBudget* budget) {
  if (!statement.unique) return create_index(db, statement.table, statement.column, budget);
  ZQ_TRY(check_unique_values(db, statement.table, statement.column, budget));
  // One publish for the index and its uniqueness: a failure leaves neither.
  const bool autopublish = std::exchange(db.autopublish, false);
  Status built = create_index(db, statement.table, statement.column, budget);
  db.autopublish = autopublish;
  ZQ_TRY(built);
  db.tables.find(statement.table)->second.unique_columns.insert(statement.column);
  if (db.autopublish) ZQ_TRY(publish_catalog(db));
  return ok();
}

}  // namespace zq
