// EXPLAIN SELECT ...: instead of the SELECT's rows, the steps in which the executor would run
// it, one row per step, with the columns "step" (an Int counting from 0), "operation" and
// "detail". The steps follow the decisions the SELECT pipeline and the joins make (pipeline.h,
// join.h): the envelope count, the ordered index scan, index lookups and range scans, the
// method of each JOIN, grouping, top-N sorting, DISTINCT, OFFSET and LIMIT.
//
// EXPLAIN validates the SELECT as execution would (tables, columns of the projection, WHERE,
// ON, GROUP BY, HAVING and ORDER BY, the output stage run on no rows) and fails where the plan
// meets the first error; it reads only the catalog and the clock, never a page or a row, and
// changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "engine/query/predicate.h"
#include "engine/query/scalar_expr.h"
#include "engine/query/select.h"
#include "engine/query/statement.h"
#include "storage/column_index.h"
#include "storage/query_result.h"

namespace zq {

struct PlanStep {
  std::string operation;
  std::string detail;
};

// The index access a WHERE gives one table, depth-first through And (left side first): `=` on
// an indexed column is an "index lookup"; <, <=, >, >= and a non-negated BETWEEN on one are an
// "index range scan"; anything else gives none. The column is matched as written.
struct IndexAccess {
  std::string column;
  const char* access = "";
};
std::optional<IndexAccess> detect_index_access(const std::map<std::string, ColumnIndex>& indexes,
                                               const Predicate& predicate);
// TableNotFound for an unknown table.
Result<std::optional<IndexAccess>> find_table_index_access(const Database& db,
                                                           std::string_view table,
                                                           const Predicate& predicate);

// The first resolve_column error of the projection's columns: each name of a list; each column
// item, each aggregate's column and every column inside a scalar expression (CASE conditions,
// results and ELSE included). COUNT(*) and `*` name none.
Status validate_projection_columns(std::span<const std::string> column_names,
                                   const SelectProjection& projection);
Status validate_scalar_expr_columns(std::span<const std::string> column_names,
                                    const ScalarExpr& expr);

// "name ASC", "id DESC", one text per key.
std::vector<std::string> format_order_keys(std::span<const OrderKey> keys);

// ("offset", n) when n is not 0, then ("limit", n) when a LIMIT is given (LIMIT 0 too).
void push_offset_limit_steps(std::vector<PlanStep>& steps, std::optional<uint64_t> limit,
                             uint64_t offset);

// The early stop of an ordered index scan: offset + limit (saturating) in decimal, or "none"
// without a LIMIT.
std::string format_early_stop(uint64_t offset, uint64_t limit);
inline constexpr std::string_view early_stop_none() {
  return "none";
}

// The columns "step", "operation", "detail" and the row [i, operation, detail] per step.
RowsResult explain_result(std::vector<PlanStep> steps);

// The plan of a SelectSimple or SelectJoin statement; any other kind fails with Query "EXPLAIN
// requires a SELECT statement". TableNotFound, column and output-stage errors as the SELECT
// would raise them. The statement executor charges the plan rows to a budget.
Result<RowsResult> render_explain(const Database& db, const Statement& select);

}  // namespace zq
