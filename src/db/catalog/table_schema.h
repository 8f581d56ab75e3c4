// Table schema validation: the rules every table schema must meet, checked for a new table
// (CREATE TABLE) and for every table read back from a stored catalog.
//
// A schema is its name, its columns (1 to 65535, unique bytewise), its unique and not-null
// columns and its DEFAULT values (each naming a column), and its CHECK predicates (each column a
// declared one, written exactly; at most 32 levels deep and 256 nodes over all checks). A broken
// rule is "invalid schema for table `{}`: {}", a Schema error for a new table and Corruption for
// a stored one. Validation changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq {

enum class SchemaMode : uint8_t { Definition, CatalogLoad };

inline constexpr uint64_t kMaxCheckLevels = 32;
inline constexpr uint64_t kMaxCheckNodes = 256;

// In order, the first failure deciding: no columns, too many, a duplicate column, an unknown
// unique column (list order), an unknown not-null column, an unknown DEFAULT column (name
// order), then each check through validate_check_constraint with one node counter.
Status validate_table_schema(std::string_view table, std::span<const std::string> columns,
                             std::span<const std::string> unique_columns,
                             std::span<const std::string> not_null_columns,
                             const std::map<std::string, Value>& defaults,
                             std::span<const Predicate> checks, SchemaMode mode);

// The message of the first broken rule of one CHECK tree, or nothing. `counter` carries the node
// count across the checks of one table.
std::optional<std::string> validate_check_constraint(const Predicate& check,
                                                     std::span<const std::string> columns,
                                                     uint64_t level, uint64_t& counter);

// "invalid schema for table `{table}`: {message}" as the mode's error kind.
DbError schema_error_for_table(std::string_view table, std::string_view message, SchemaMode mode);

}  // namespace zq
