// Test helpers for database-level tests: WHERE predicates from SQL text, tables created the way
// CREATE TABLE leaves them, and the visible rows of a table read back through the chain walk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq::testing {

// The WHERE predicate of "DELETE FROM t WHERE <text>".
Predicate where(const std::string& text);

struct TableSpec {
  std::vector<std::string> columns;
  std::vector<std::string> unique;
  std::vector<std::string> not_null;
  std::map<std::string, Value> defaults;
  std::vector<Predicate> checks;
};

// Adds an empty table with one empty column index per unique column; publishes under autopublish.
void create_table(Database& db, const std::string& name, const TableSpec& spec);
void create_table(Database& db, const std::string& name, std::vector<std::string> columns);

// Every version of the table visible at the database's clock, in chain order.
std::vector<std::vector<Value>> visible_rows(Database& db, const std::string& table);

}  // namespace zq::testing
