/*
 * Turns the three INSERT forms into checked full-width rows and writes them. Each form passes
 * begin_mutation, then checks every row with check_row_for_insert before write_rows runs, so a row
 * failing its check stops the statement before anything is written. The multi-row forms share one
 * UniqueSeenValues across the statement's rows. Rows with a target list or DEFAULT items are first
 * filled out from the table's defaults by build_row_image.
 */
#include "db/write/insert.h"

#include <set>
#include <string>
#include <vector>

#include "db/publish/publish.h"
#include "db/txn/write_guards.h"
#include "db/write/row_checks.h"
#include "db/write/write_transactions.h"

namespace zq {
namespace {

// Writes the checked rows: one through the one-row path, more in one transaction.
Status write_rows(Database& db, const std::string& table, std::vector<std::vector<Value>> rows) {
  // No rows writes nothing and succeeds; one row skips the transaction; two or more go through
  // run_insert_in_transaction so they are written together.
  if (rows.empty()) return ok();
  if (rows.size() == 1) return append_row_maintaining_retrieval(db, table, std::move(rows[0]));
  return run_insert_in_transaction(db, table, std::move(rows));
}

Value default_of(const Table& table, const std::string& column) {
  auto it = table.defaults.find(column);
  // A column with no declared default takes null.
  return it == table.defaults.end() ? Value::null() : it->second;
}

// The row image of one row of an INSERT with a target-column list or DEFAULT items.
Result<std::vector<Value>> build_row_image(const Database& db,
                                           const Statement::InsertWithColumns& statement,
                                           std::vector<std::optional<Value>>& items) {
  ZQ_ASSIGN_OR_RETURN(const Table* found, find_table(std::as_const(db), statement.table));
  const Table& table = *found;
  const std::vector<std::string>& columns = table.columns;

  std::vector<Value> image;
  image.reserve(columns.size());
  // Without a target list the items are positional and must match the column count. Example:
  // columns (a,b,c) with b defaulting to 5, and VALUES (1, DEFAULT, 3), give [1,5,3].
  if (!statement.columns) {
    if (items.size() != columns.size()) {
      return fail(DbError::schema("table `" + statement.table + "` expects " +
                                  std::to_string(columns.size()) + " columns, got " +
                                  std::to_string(items.size())));
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      image.push_back(items[i] ? std::move(*items[i]) : default_of(table, columns[i]));
    }
    return image;
  }

  const std::vector<std::string>& targets = *statement.columns;
  if (items.size() != targets.size()) {
    return fail(DbError::schema("INSERT target list has " + std::to_string(targets.size()) +
                                " columns but row has " + std::to_string(items.size()) +
                                " values"));
  }
  // Every column starts at its default and each named target then overwrites its slot. Example:
  // columns (a,b,c) with c defaulting to 9, and INSERT (b,a) VALUES (2,1), give [1,2,9].
  for (const std::string& column : columns) image.push_back(default_of(table, column));
  std::set<std::string_view> named;
  for (size_t i = 0; i < targets.size(); ++i) {
    // A repeated target name is refused even when its first occurrence was valid.
    if (!named.insert(targets[i]).second) {
      return fail(DbError::schema("duplicate INSERT target column `" + targets[i] + "`"));
    }
    const std::optional<size_t> at = column_position(columns, targets[i]);
    if (!at) return fail(DbError::schema("no column `" + targets[i] + "`"));
    image[*at] = items[i] ? std::move(*items[i]) : default_of(table, targets[i]);
  }
  return image;
}

}  // namespace

Result<uint64_t> insert_row(Database& db, Statement::InsertRow& statement, QueryBudget* budget) {
  // The budget is charged for the row and checked before the write guards run.
  if (budget) {
    ZQ_TRY(charge_row_bytes(*budget, statement.values));
    ZQ_TRY(check_budget(*budget));
  }
  ZQ_TRY(begin_mutation(db));
  ZQ_TRY(check_row_for_insert(db, statement.table, statement.values, nullptr, budget));
  ZQ_TRY(append_row_maintaining_retrieval(db, statement.table, std::move(statement.values)));
  return 1;
}

Result<uint64_t> insert_rows(Database& db, Statement::InsertRows& statement, QueryBudget* budget) {
  ZQ_TRY(begin_mutation(db));
  UniqueSeenValues seen;
  // Every row is charged and checked before any is written.
  for (const std::vector<Value>& row : statement.rows) {
    if (budget) ZQ_TRY(charge_row_bytes(*budget, row));
    ZQ_TRY(check_row_for_insert(db, statement.table, row, &seen, budget));
  }
  if (budget) ZQ_TRY(check_budget(*budget));
  // Counted before the rows are moved into write_rows.
  const uint64_t count = statement.rows.size();
  ZQ_TRY(write_rows(db, statement.table, std::move(statement.rows)));
  return count;
}

Result<uint64_t> insert_with_columns(Database& db, Statement::InsertWithColumns& statement,
                                     QueryBudget* budget) {
  ZQ_TRY(begin_mutation(db));
  UniqueSeenValues seen;
  std::vector<std::vector<Value>> images;
  images.reserve(statement.rows.size());
  for (std::vector<std::optional<Value>>& items : statement.rows) {
    ZQ_ASSIGN_OR_RETURN(std::vector<Value> image, build_row_image(db, statement, items));
    if (budget) ZQ_TRY(charge_row_bytes(*budget, image));
    ZQ_TRY(check_row_for_insert(db, statement.table, image, &seen, budget));
    images.push_back(std::move(image));
  }
  if (budget) ZQ_TRY(check_budget(*budget));
  const uint64_t count = images.size();
  ZQ_TRY(write_rows(db, statement.table, std::move(images)));
  // Under autopublish only a one-row statement publishes the catalog here; zero rows publishes
  // nothing.
  if (count == 1 && db.autopublish) ZQ_TRY(publish_catalog(db));
  return count;
}

}  // namespace zq
