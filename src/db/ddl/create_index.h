// CREATE [UNIQUE] INDEX ON table (column): builds a column index over every stored version of
// the table (ended ones and NULL values included) by one checked walk of its page chain, and
// puts it in place of any index the column had (creating an index twice rebuilds it). The new
// index replaces the old one only after the walk succeeded.
//
// A UNIQUE index first proves that no two visible rows hold SQL-equal non-NULL values in the
// column (Int 1 and Decimal 1.000000 are equal; NULLs never conflict), in O(n log n) over the
// rows, and then makes the column UNIQUE, so every later write enforces it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/statement.h"

namespace zq {

// The write guards; TableNotFound; Schema "no column `{}`"; the chain walk's Corruption errors;
// with a budget, per version its cancel flag, deadline, scanned row and materialized bytes, and
// the cancel flag and deadline once more after the walk; the publish's errors.
Status create_index(Database& db, std::string_view table, std::string_view column,
                    QueryBudget* budget);

// The CREATE [UNIQUE] INDEX statement. UNIQUE adds, before create_index: the visible rows'
// scan (TableNotFound, "no column `{}`", budget errors) and Schema "cannot create unique index:
// duplicate value in `{}`"; after it, the column joins the unique columns and is published
// again under autopublish.
Status execute_create_index(Database& db, const Statement::CreateIndex& statement,
                            QueryBudget* budget);

}  // namespace zq
