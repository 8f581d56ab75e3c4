/*
 * Checks an UPDATE that sets one column to one value, then hands the checked rows to
 * run_update_in_transaction. It collects the matched rows first, then applies the NOT NULL and
 * UNIQUE rules of the SET column, then passes every new image through validate_row. A failure at
 * any step therefore leaves the table untouched.
 */
#include "db/write/update.h"

#include <string>

#include "db/access/table_rows.h"
#include "db/access/table_scans.h"
#include "db/txn/write_guards.h"
#include "db/write/row_checks.h"
#include "db/write/write_bodies.h"
#include "db/write/write_transactions.h"

namespace zq {

Result<uint64_t> update_rows(Database& db, std::string_view table_name, std::string_view column,
                             Value value, const Predicate& where, QueryBudget* budget) {
  ZQ_TRY(begin_mutation(db));
  ZQ_ASSIGN_OR_RETURN(const Table* found, find_table(std::as_const(db), table_name));
  const Table& table = *found;
  const std::optional<size_t> at = column_position(table.columns, column);
  if (!at) return fail(DbError::schema("no column `" + std::string(column) + "`"));

  UpdateWork work;
  work.table = std::string(table_name);
  work.column = *at;
  // Matches against the rows visible at the current clock; each MatchedRow carries its address and
  // its values, which later become the new images.
  ZQ_ASSIGN_OR_RETURN(work.matched,
                      collect_matching_row_addresses(db, table_name, where, db.clock, budget));
  if (work.matched.empty()) return 0;

  const std::string& name = table.columns[*at];
  if (value.is_null() && table.not_null_columns.contains(name)) {
    return fail(DbError::schema("column `" + std::string(column) + "` may not be NULL"));
  }
  if (!value.is_null() && table.unique_columns.contains(name)) {
    // Matched rows that already hold the value. Such a row is also counted in `found`, so found ==
    // own means no row outside the match holds it; for example, found 1 and own 1 passes.
    const uint64_t own = count_rows_with_value(work.matched, *at, value);
    const Predicate holders = make_equality_predicate(std::string(column), value);
    ZQ_ASSIGN_OR_RETURN(const uint64_t found,
                        count_table_rows(db, table_name, &holders, std::nullopt, budget));
    // A UNIQUE value can go to one row only, because two matched rows would collide with each
    // other even when no other row holds the value.
    if (work.matched.size() != 1 || found > own) {
      return fail(duplicate_unique_value_error(column));
    }
  }

  work.new_images.reserve(work.matched.size());
  for (const MatchedRow& row : work.matched) {
    std::vector<Value> image = row.values;
    image[*at] = value;
    if (budget) ZQ_TRY(charge_row_bytes(*budget, image));
    ZQ_TRY(validate_row(db, table_name, image));
    work.new_images.push_back(std::move(image));
  }
  if (budget) ZQ_TRY(check_budget(*budget));
  work.value = std::move(value);
  return run_update_in_transaction(db, work);
}

}  // namespace zq
