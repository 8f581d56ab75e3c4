// The index planner: given a table and a WHERE predicate, the candidate row addresses its column
// indexes yield, or nothing when no index applies (the caller then walks the page chain).
//
// A lone `column = literal` on an indexed column is one probe of the literal's key and of its
// numeric twin (Int 5 and Decimal 5.000000). Otherwise every indexed column the predicate's AND
// chain constrains gets its key ranges (db/access/key_range.h); the column whose ranges cover
// the fewest addresses wins (on a tie the name that sorts first), its addresses are counted
// before they are gathered, and the list is allocated once at that size. A candidate address is
// listed once even where a stored index repeats it.
//
// Candidates may include ended versions and versions that fail the rest of the predicate: the
// caller re-reads each one, re-tests visibility and re-evaluates the whole predicate, so an index
// only narrows what is read. With a budget the candidates are charged (charge_index_candidates)
// before they are gathered. Reads only the in-memory indexes, never a page.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "db/budget.h"
#include "engine/query/predicate.h"
#include "storage/column_index.h"
#include "storage/page.h"
#include "storage/table_storage.h"

namespace zq {

Result<std::optional<std::vector<RowAddress>>> select_rows_by_index(const TableStorage& table,
                                                                    const Predicate& predicate,
                                                                    QueryBudget* budget);

// The addresses of `key` followed by those of its numeric twin (Int k and Decimal k x 10^6; a
// whole Decimal whose quotient fits in 64 bits and that Int). ResourceLimit "index candidate
// count overflowed"; the candidate charge's errors.
Result<std::vector<RowAddress>> probe_index(const ColumnIndex& index, const Value& key,
                                            QueryBudget* budget);

}  // namespace zq
