// CREATE TABLE: validates a new schema (db/catalog/table_schema.h) and enters an empty table into
// the handle's table map, with one empty column index per UNIQUE column, then publishes under
// autopublish. A failed validation leaves the map unchanged; a failed publish is returned with
// the table kept in memory. The IF NOT EXISTS test belongs to the statement executor and comes
// before everything here.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"
#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq {

// The write guards; Schema "table `{}` already exists"; the wrapped schema errors ("invalid
// schema for table `{}`: {}"); the publish's errors.
Status create_table(Database& db, std::string_view name, std::span<const std::string> columns,
                    std::span<const std::string> unique_columns,
                    std::span<const std::string> not_null_columns,
                    const std::map<std::string, Value>& defaults,
                    std::span<const Predicate> checks);

// create_table without DEFAULTs and CHECKs.
Status create_table_plain(Database& db, std::string_view name, std::span<const std::string> columns,
                          std::span<const std::string> unique_columns,
                          std::span<const std::string> not_null_columns);

}  // namespace zq
