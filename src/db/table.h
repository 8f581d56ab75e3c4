// Table: one entry of the database's table map. Its stored state (page chain, columns, tail page,
// version count, column indexes) is the storage layer's TableStorage; the constraints that row
// writes enforce (UNIQUE, NOT NULL, DEFAULT and CHECK) are the catalog's and live beside it here.
//
// Plain data; the storage steps take the TableStorage part, the executor and the catalog the
// whole record.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/query/predicate.h"
#include "storage/table_storage.h"
#include "storage/value.h"

namespace zq {

struct Table : TableStorage {
  std::set<std::string> unique_columns;
  std::set<std::string> not_null_columns;
  std::map<std::string, Value> defaults;
  std::vector<Predicate> checks;
};

// The database's tables by name, bytewise.
using TableMap = std::map<std::string, Table, std::less<>>;

}  // namespace zq
