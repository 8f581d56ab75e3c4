// The SELECT pipeline over one table (the SelectSimple statement): it picks one of four ways to
// produce the rows at the statement's snapshot and hands them to the finishing stages.
//
//   | path               | when (tried in this order)                  | rows from            |
//   | count envelopes    | a bare SELECT COUNT(*) [AS n] FROM t        | scan_table_chain     |
//   | grouped, streaming | grouping, without WHERE and HAVING          | execute_grouped_sel. |
//   | grouped, material. | grouping, with WHERE or HAVING              | scan_table_rows      |
//   | ordered index scan | no WHERE, no DISTINCT, one ORDER BY key on  | fetch_rows_by_index  |
//   |                    | an indexed column (named exactly)           |                      |
//   | filtered scan      | everything else                             | scan_table_rows      |
//
// The snapshot is BEFORE n when given (taken as written), else the database's clock when the
// scan starts. A SELECT changes nothing; every budget charge happens inside the scans and the
// grouping. EXPLAIN names the path through choose_select_path, so it always shows the path
// that runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/access/table_rows.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/select.h"
#include "engine/query/statement.h"
#include "storage/query_result.h"

namespace zq {

enum class SelectPath : uint8_t {
  CountEnvelopes,
  StreamingGroups,
  MaterializedGroups,
  OrderedIndexScan,
  FilteredScan,
};

// The result column label of an unaliased COUNT(*): "count".
inline constexpr std::string_view count_star_label() {
  return "count";
}

// True when the table exists and has a column index keyed by exactly `column`.
bool has_column_index(const Database& db, std::string_view table, std::string_view column);

// A GROUP BY list, an aggregate item or a HAVING clause.
bool is_grouping_select(const SelectQuery& select);

// The path a one-table SELECT takes. Reads only the catalog (never a row); a missing table
// gives the path whose scan then reports it.
SelectPath choose_select_path(const Database& db, const SelectQuery& select);

// Runs the SELECT on the path choose_select_path names. Errors: TableNotFound from the first
// scan reached (except that the streaming grouped path refuses `*` first, with Query "SELECT *
// cannot be combined with GROUP BY or aggregates"); the column, evaluation, aggregate, storage
// and budget errors of the stages, unchanged.
//
// `labels_read`, when given, names the result columns whose values the caller will read: the
// values of the others may come out Null, undecoded (see columns_read_for_labels for the
// SELECTs this narrows). The columns, the rows, their order, every budget charge and every
// error are those of the run without it, except that a damaged field no one reads goes
// unreported.
//
// `ids_read`, given with exactly one label read, lets a SELECT of the whole table (no WHERE,
// ORDER BY, LIMIT, OFFSET or DISTINCT, a projection of `*` or column names, a label naming one
// of its columns) answer in columns: the result then holds the column labels and no row, and
// `*ids_read` the first column so labelled, row by row (read_id_column), with the charges and
// errors of the rows' run. Any other SELECT runs as without it and leaves `*ids_read` empty.
// REQUIRES: the storage guard is free.
Result<RowsResult> execute_select_simple(Database& db, const Statement::SelectSimple& select,
                                         QueryBudget* budget,
                                         const std::vector<std::string>* labels_read = nullptr,
                                         std::optional<IdColumn>* ids_read = nullptr);

}  // namespace zq
