#include "db/write/row_checks.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/exclusive.h"
#include "db/access/table_rows.h"
#include "db/eval/predicate_eval.h"
#include "storage/record.h"

namespace zq {
namespace {

// Whether the column's index shows that no stored version holds `value`: it has neither the
// value nor its numeric twin as a key (Int 5 and Decimal 5.000000 are equal in SQL). The usual
// UNIQUE check on a new key ends here, without collecting candidates; a column without an index
// can't answer this way.
bool index_rules_out(Database& db, const Table& table, const std::string& column,
                     const Value& value) {
  const auto index = table.column_indexes.find(column);
  if (index == table.column_indexes.end()) return false;
  ExclusiveUse use(db.storage_guard, "database storage");
  if (index->second.find(value) != nullptr) return false;
  std::optional<Value> twin;
  if (value.is_int()) {
    twin = Value::decimal(i128{value.as_int()} * kMillionths);
  } else if (value.is_decimal() && value.as_decimal() % kMillionths == 0) {
    const i128 q = value.as_decimal() / kMillionths;
    if (q >= std::numeric_limits<int64_t>::min() && q <= std::numeric_limits<int64_t>::max()) {
      twin = Value::integer(static_cast<int64_t>(q));
    }
  }
  if (!twin) return true;
  // Keys are ordered by kind first: a kind outside the first and last keys' kinds is absent.
  const ColumnIndex::Entries& entries = index->second.entries();
  if (entries.empty() || twin->kind() < entries.begin()->first.kind() ||
      entries.rbegin()->first.kind() < twin->kind()) {
    return true;
  }
  return index->second.find(*twin) == nullptr;
}

}  // namespace

std::optional<size_t> column_position(std::span<const std::string> columns, std::string_view name) {
  auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) return std::nullopt;
  return static_cast<size_t>(it - columns.begin());
}

Value unique_set_key(const Value& value) {
  if (value.is_int()) return Value::decimal(i128{value.as_int()} * kMillionths);
  return value;
}

DbError duplicate_unique_value_error(std::string_view column) {
  return DbError::schema("duplicate value for unique column `" + std::string(column) + "`");
}

namespace {

// validate_row, giving the table it checked against.
Result<const Table*> validated_table(const Database& db, std::string_view table_name,
                                     std::span<const Value> row) {
  ZQ_ASSIGN_OR_RETURN(const Table* found, find_table(db, table_name));
  const Table& table = *found;
  if (row.size() != table.columns.size()) {
    return fail(DbError::schema("table `" + std::string(table_name) + "` expects " +
                                std::to_string(table.columns.size()) + " columns, got " +
                                std::to_string(row.size())));
  }
  ZQ_TRY(check_record_fits_page(row));
  for (const std::string& column : table.not_null_columns) {
    const std::optional<size_t> at = column_position(table.columns, column);
    if (!at) return fail(DbError::schema("no column `" + column + "`"));
    if (row[*at].is_null()) {
      return fail(DbError::schema("column `" + column + "` may not be NULL"));
    }
  }
  for (size_t i = 0; i < table.checks.size(); ++i) {
    ZQ_ASSIGN_OR_RETURN(const Truth truth, eval_predicate(table.checks[i], table.columns, row));
    if (truth == Truth::False) {
      return fail(DbError::schema("CHECK constraint " + std::to_string(i + 1) +
                                  " failed on table `" + std::string(table_name) + "`"));
    }
  }
  return found;
}

}  // namespace

Status validate_row(Database& db, std::string_view table_name, std::span<const Value> row) {
  ZQ_TRY(validated_table(db, table_name, row));
  return ok();
}

Status check_row_for_insert(Database& db, std::string_view table_name, std::span<const Value> row,
                            UniqueSeenValues* seen, QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const Table* checked, validated_table(db, table_name, row));
  const Table& table = *checked;
  for (const std::string& column : table.unique_columns) {
    const std::optional<size_t> at = column_position(table.columns, column);
    if (!at) return fail(DbError::schema("no column `" + column + "`"));
    const Value& value = row[*at];
    if (value.is_null()) continue;
    if (seen) {
      if (budget) ZQ_TRY(charge_scanned_row(*budget));
      if (!(*seen)[column].insert(unique_set_key(value)).second) {
        return fail(duplicate_unique_value_error(column));
      }
    }
    // Without a budget nothing is charged, so a key the index rules out needs no count.
    if (budget == nullptr && index_rules_out(db, table, column, value)) continue;
    ZQ_ASSIGN_OR_RETURN(const uint64_t found,
                        count_rows_equal_to(db, table_name, column, value, budget));
    if (found > 0) return fail(duplicate_unique_value_error(column));
  }
  return ok();
}

uint64_t count_rows_with_value(std::span<const MatchedRow> rows, size_t column,
                               const Value& value) {
  uint64_t count = 0;
  for (const MatchedRow& row : rows) {
    if (sql::values_equal(row.values[column], value)) ++count;
  }
  return count;
}

}  // namespace zq
