// The row access paths of SELECT and of the UNIQUE checks:
//   - scan_table_rows: the visible rows of one table at a snapshot that satisfy an optional
//     predicate, read through the index planner's candidates when an index applies, else by
//     the checked walk of the table's page chain;
//   - visit_table_rows and count_table_rows: the same path and the same budget charges, handing
//     each row to a visitor or counting instead of collecting;
//   - fetch_rows_by_index: the visible rows in the key order of one column index, ascending or
//     descending, reading no further once a stop count of rows is kept;
//   - read_id_column: one column of every visible row, by the walk of the page chain, for a
//     reader of integer IDs.
//
// Every path tests visibility itself (created <= S and (ended = 0 or S < ended)) and every
// index candidate is tested again against the whole predicate, so an index only narrows what
// is read. With a budget every version read is charged as a scanned row and every kept row its
// materialized bytes. A path holds the storage guard from its first read to its return and
// changes nothing but the cache's recency (and read_id_column the table's stamp summary);
// after an error no partial result is returned.
//
// read_id_column is a twin of the scan without a predicate, kept for speed (no row is built):
// tests/retrieval/named_reads_test.cpp (IdColumnRead, AnyIdValuesChargeAndFailAsTheWholeRead)
// proves its IDs, charges and errors equal to scan_table_rows' (IdColumnKept the same with the
// pages answered from the table's stamp summary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/function_ref.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/predicate.h"
#include "engine/query/select.h"
#include "storage/record.h"
#include "storage/value.h"

namespace zq {

struct TableRows {
  std::vector<std::string> columns;  // the table's, in declaration order
  std::vector<std::vector<Value>> rows;
};

// One column of the rows a scan kept, as a reader of integer IDs takes it.
struct IdColumn {
  std::vector<int64_t> ids;  // the column's values in row order, up to the first not an Int
  uint64_t rows = 0;         // the rows kept; ids.size() < rows when row ids.size() is no Int
};

// TableNotFound; the predicate's column errors (before any row is read, also on an empty
// table); the planner's, the walk's, the evaluation's and the budget's errors. `snapshot`
// defaults to the database's clock. `read` names the columns the caller will look at (empty:
// all): the scan decodes only those and leaves the others Null (without a budget it also
// passes over a row its predicate's Int comparisons reject before decoding it,
// db/access/filtered_scan.h). A budget still charges each kept row by all its values: the
// byte lengths of the texts and blobs left unread are added to its charge (a long one's from
// its blob store entry, whose bytes are neither copied nor checked), so every charge and every
// budget error is that of a whole-row read.
Result<TableRows> scan_table_rows(Database& db, std::string_view table, const Predicate* predicate,
                                  std::optional<uint64_t> snapshot, QueryBudget* budget,
                                  FieldMask read = {});

// The rows scan_table_rows would return, handed one by one to `keep` (which may move the
// values out) instead of being collected; the same errors and charges.
using KeepRow = FunctionRef<void(std::vector<Value>& values)>;
Status visit_table_rows(Database& db, std::string_view table, const Predicate* predicate,
                        std::optional<uint64_t> snapshot, QueryBudget* budget, KeepRow keep,
                        FieldMask read = {});

// The number of rows scan_table_rows would return, with the same errors and charges.
Result<uint64_t> count_table_rows(Database& db, std::string_view table, const Predicate* predicate,
                                  std::optional<uint64_t> snapshot, QueryBudget* budget);

// count_table_rows with the predicate `column` = `value` at the database's clock: the same
// count, errors and charges, without building the predicate when the column's index holds no
// candidate for `value`.
Result<uint64_t> count_rows_equal_to(Database& db, std::string_view table,
                                     const std::string& column, const Value& value,
                                     QueryBudget* budget);

// TableNotFound. Rows in key order (addresses of one key in the index's order); Null keys first
// ascending and last descending. With `stop_after`, no row is read once that many are kept.
// `read` and the charges as for scan_table_rows.
// REQUIRES: the table has a column index on `order.column`.
Result<TableRows> fetch_rows_by_index(Database& db, std::string_view table, const OrderKey& order,
                                      std::optional<uint64_t> snapshot,
                                      std::optional<uint64_t> stop_after, QueryBudget* budget,
                                      FieldMask read = {});

// TableNotFound. The column `field` of every row scan_table_rows with no predicate keeps, in
// the same order, with the same budget charges (each kept row as if read whole) and the same
// errors at the same row, except that a damaged field of another column goes unreported as it
// does with a read mask. No row is built: a record whose body would decode cleanly is read in
// place (storage/record_fields.h), its field lengths summed for its charge. A row page (not the
// cached tail) whose every record is read so leaves the column in the table's stamp summary
// (storage/stamp_summary.h), and a later read takes the page's rows from there while the entry
// matches the page.
// REQUIRES: field < the table's column count.
Result<IdColumn> read_id_column(Database& db, std::string_view table,
                                std::optional<uint64_t> snapshot, QueryBudget* budget,
                                size_t field);

}  // namespace zq
