// The right side of one join, read by either of its two methods and handed row by row to the
// caller, which keeps what it needs of each (the whole row for the relation built join by join,
// only the output columns for a projected join):
//   - the equality join scans the joined table once, in scan order;
//   - the adaptive indexed join probes the right column's index once per distinct probe key, in
//     ascending key order, reading the candidates of a key in ascending address order, each
//     re-tested for visibility and for its key.
// Rows whose join key is Null are never handed over. Under a budget the scan charges as
// visit_table_rows does, and the probes charge every candidate read and every matching row.
// Reads only; the indexed method holds the storage guard from its first probe to its last read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/function_ref.h"
#include "db/budget.h"
#include "db/database.h"
#include "storage/record.h"
#include "storage/value.h"

namespace zq {

// One right row with its non-NULL join key (as stored for a scan, normalised for a probe); the
// taker may move the values out.
using TakeRightRow = FunctionRef<void(const Value& key, std::vector<Value>& values)>;

// The visible rows of `table` in scan order; `read` as for visit_table_rows. The scan's errors.
// REQUIRES: the storage guard is free.
Status visit_scanned_right_rows(Database& db, std::string_view table, size_t right_index,
                                std::optional<uint64_t> before, QueryBudget* budget, FieldMask read,
                                TakeRightRow take);

// The visible rows whose value at `right_index` is one of `keys` (distinct, normalised, non-NULL;
// sorted here), key by key in ascending order. The probes', the reads' and the budget's errors.
// REQUIRES: the storage guard is free.
Status visit_probed_right_rows(Database& db, const TableStorage& table, const ColumnIndex& index,
                               size_t right_index, std::vector<Value> keys,
                               std::optional<uint64_t> before, QueryBudget* budget,
                               TakeRightRow take);

// Without a budget the index is probed only when the joined table stores at least this many row
// versions per distinct probe key (the table counting as at least one version); under a budget
// it always is when it exists.
inline constexpr uint64_t kVersionsPerProbeKey = 4;

// Whether `distinct_keys` probe keys are few enough for the index, without a budget.
bool probing_is_cheaper(const TableStorage& table, uint64_t distinct_keys);

}  // namespace zq
