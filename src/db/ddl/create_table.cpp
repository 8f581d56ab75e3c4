/*
 * Checks a new table's name and schema, then builds its Table from the inputs and enters it into
 * the handle's map, publishing under autopublish.
 */
#include "db/ddl/create_table.h"

#include "db/catalog/table_schema.h"
#include "db/publish/publish.h"
#include "db/txn/write_guards.h"

namespace zq {

Status create_table(Database& db, std::string_view name, std::span<const std::string> columns,
                    std::span<const std::string> unique_columns,
                    std::span<const std::string> not_null_columns,
                    const std::map<std::string, Value>& defaults,
                    std::span<const Predicate> checks) {
  ZQ_TRY(begin_mutation(db));
  // The name clash is checked before validation, so an existing name reports "already exists" even
  // when the schema is also invalid.
  if (db.tables.contains(name)) {
    return fail(DbError::schema("table `" + std::string(name) + "` already exists"));
  }
  ZQ_TRY(validate_table_schema(name, columns, unique_columns, not_null_columns, defaults, checks,
                               SchemaMode::Definition));
  Table table;
  table.columns.assign(columns.begin(), columns.end());
  table.unique_columns.insert(unique_columns.begin(), unique_columns.end());
  table.not_null_columns.insert(not_null_columns.begin(), not_null_columns.end());
  table.defaults = defaults;
  table.checks.assign(checks.begin(), checks.end());
  // operator[] creates an empty index per unique column, so later writes find one to check and
  // update.
  for (const std::string& column : table.unique_columns) table.column_indexes[column];
  // Set before the map changes, so a failed publish below is undone by reloading the workspace.
  note_unpublished_change(db);
  db.tables.emplace(std::string(name), std::move(table));
  if (db.autopublish) return publish_catalog(db);
  return ok();
}

Status create_table_plain(Database& db, std::string_view name, std::span<const std::string> columns,
                          std::span<const std::string> unique_columns,
                          std::span<const std::string> not_null_columns) {
  return create_table(db, name, columns, unique_columns, not_null_columns, {}, {});
}

}  // namespace zq
