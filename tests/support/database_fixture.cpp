/*
 * Sets up and reads back Database state for tests. Predicates come from the statement parser, and
 * tables are placed straight into db.tables, published when autopublish is on. Rows are read back
 * by walking the table's chain under the storage guard.
 */
#include "support/database_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/exclusive.h"
#include "db/publish/publish.h"
#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "storage/table_scan.h"

namespace zq::testing {

Predicate where(const std::string& text) {
  // Wrapping the text in a DELETE reuses the parser's WHERE grammar. A parse error becomes an
  // exception, since a Predicate has no error state.
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

void create_table(Database& db, const std::string& name, const TableSpec& spec) {
  Table table;
  table.columns = spec.columns;
  table.unique_columns.insert(spec.unique.begin(), spec.unique.end());
  table.not_null_columns.insert(spec.not_null.begin(), spec.not_null.end());
  table.defaults = spec.defaults;
  table.checks = spec.checks;
  // operator[] alone creates an empty index entry for each unique column.
  for (const std::string& column : spec.unique) table.column_indexes[column];
  // insert_or_assign replaces any existing table of the same name.
  db.tables.insert_or_assign(name, std::move(table));
  if (db.autopublish) {
    const Status published = publish_catalog(db);
    if (!published) ADD_FAILURE() << format_error(published.error());
  }
}

void create_table(Database& db, const std::string& name, std::vector<std::string> columns) {
  TableSpec spec;
  spec.columns = std::move(columns);
  create_table(db, name, spec);
}

std::vector<std::vector<Value>> visible_rows(Database& db, const std::string& table) {
  std::vector<std::vector<Value>> rows;
  auto it = db.tables.find(table);
  if (it == db.tables.end()) {
    ADD_FAILURE() << "no table " << table;
    return rows;
  }
  // The chain walk runs while holding exclusive use of the storage guard.
  ExclusiveUse use(db.storage_guard, "database storage");
  const Status walked = walk_table_chain(
      db.cache, it->second, db.blobs,
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& values) -> Status {
        // Copies only the versions whose envelope is visible at db.clock.
        if (envelope.visible_at(db.clock)) rows.push_back(values);
        return ok();
      });
  if (!walked) ADD_FAILURE() << format_error(walked.error());
  return rows;
}

}  // namespace zq::testing
