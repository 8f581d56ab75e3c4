// The table scans of the storage engine at the database level, built on the chain walk
// (storage/table_scan.h) with the visibility rule, budget charges and predicate filter as row
// actions:
//   - scan_table_chain: the number of versions visible at a snapshot, reading envelopes only
//     (COUNT(*), the status report);
//   - collect_matching_row_addresses: the address and values of every visible version that
//     satisfies a predicate (DELETE and UPDATE), through the index planner when an index
//     applies, else by the chain walk;
//   - load_visible_table_rows: the visible versions of a table for a retrieval index build.
//
// A version is visible at snapshot S when created <= S and (ended = 0 or S < ended). With a
// budget every version met is charged as a scanned row before its visibility is tested, and
// every version kept is charged its materialized size. A scan holds the storage guard for its
// whole run (load_visible_table_rows runs inside its caller's) and writes nothing; a failed scan
// leaves only the budget's counters and the pages it loaded into the cache.
//
// collect_matching_row_addresses is a twin of the row scan of SELECT (table_rows.h,
// scan_table_rows) that also keeps each row's address: tests/db/access/table_scans_test.cpp
// (TableScans, MatchesAreTheRowsOfTheSelectScan) proves their rows, charges and errors equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/function_ref.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/predicate.h"
#include "storage/page.h"
#include "storage/table_storage.h"

namespace zq {

// One entry of a match list: a version's address and a copy of its values.
struct MatchedRow {
  RowAddress address = 0;
  std::vector<Value> values;
  bool operator==(const MatchedRow&) const = default;
};
using MatchList = std::vector<MatchedRow>;

// TableNotFound for an unknown name; the chain walk's Corruption errors; budget errors.
// `snapshot` defaults to the database's clock. Every version met is charged, visible or not.
Result<uint64_t> scan_table_chain(Database& db, std::string_view table_name,
                                  std::optional<uint64_t> snapshot, QueryBudget* budget);

// TableNotFound; the column errors of the predicate (checked before any row is read); the index
// planner's, the walk's, the predicate's and the budget's errors. The list is in chain order on
// the walk path and in the planner's order on the index path (which runs no chain check).
Result<MatchList> collect_matching_row_addresses(Database& db, std::string_view table_name,
                                                 const Predicate& predicate, uint64_t snapshot,
                                                 QueryBudget* budget);

// Every stored version of a table in chain order, ended ones included, is charged one scanned
// row; the versions visible at `snapshot` are handed to `visitor`, whose first error ends the
// walk.
// REQUIRES: the caller holds the storage guard.
using VisibleRowVisitor = FunctionRef<Status(std::vector<Value>& values)>;
Status load_visible_table_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                               QueryBudget& budget, uint64_t snapshot, VisibleRowVisitor visitor);

}  // namespace zq
