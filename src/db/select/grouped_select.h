// execute_grouped_select: the streaming path of a grouping SELECT over one table without WHERE
// and HAVING. It validates the SELECT before reading anything, walks the table's page chain once
// under the storage guard with accumulate_group_row as the row visitor (grouped_stream.h), and
// builds one output row per group. No row is materialized and nothing is written; an error
// leaves only the budget's counters and the pages the walk loaded into the cache.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/select.h"
#include "storage/query_result.h"
#include "storage/record.h"

namespace zq {

// TableNotFound for an unknown table; then the validation errors of the items, GROUP BY and
// ORDER BY (also on an empty table); then the walk's Corruption errors, the aggregates' errors
// and the budget's. The snapshot is `before` when given, else the database's clock. `read`
// names the columns the items, grouping and ordering use (empty: all); the walk decodes only
// those when no budget is given.
// REQUIRES: the storage guard is free.
Result<RowsResult> execute_grouped_select(Database& db, std::string_view table_name,
                                          std::optional<uint64_t> before,
                                          std::span<const SelectItem> items,
                                          std::span<const std::string> group_by,
                                          std::span<const OrderKey> order_by, bool distinct,
                                          std::optional<uint64_t> limit, uint64_t offset,
                                          QueryBudget* budget, FieldMask read = {});

}  // namespace zq
