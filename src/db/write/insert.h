// INSERT in its three statement forms: one row of literals, several rows of literals, and rows
// with a target-column list or DEFAULT items (DEFAULT VALUES included). Each form builds every
// row image and checks it (db/write/row_checks.h) before it writes the first row, so a
// constraint failure writes nothing and leaves an open transaction as it was. One row is
// written by append_row_maintaining_retrieval, two or more by run_insert_in_transaction (one
// transaction for the statement, never one per row). Each returns the number of rows inserted.
//
// Order of the steps: a one-row INSERT under a budget charges its row first, then the write
// guards run (db/txn/write_guards.h); the other forms run the guards first and charge each row as
// it is checked.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/statement.h"

namespace zq {

Result<uint64_t> insert_row(Database& db, Statement::InsertRow& statement, QueryBudget* budget);
Result<uint64_t> insert_rows(Database& db, Statement::InsertRows& statement, QueryBudget* budget);
// Also: TableNotFound; Schema "table `{}` expects {} columns, got {}", "INSERT target list has
// {} columns but row has {} values", "duplicate INSERT target column `{}`", "no column `{}`".
Result<uint64_t> insert_with_columns(Database& db, Statement::InsertWithColumns& statement,
                                     QueryBudget* budget);

}  // namespace zq
