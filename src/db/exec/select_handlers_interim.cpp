// Interim SELECT handlers, in place until the SELECT pipeline, joins and EXPLAIN are built: a
// SELECT over one table with `*` or plain column names, WHERE, BEFORE, OFFSET and LIMIT, the
// bare COUNT(*), and ORDER BY only where an ordered index scan serves it. Everything else a
// SELECT may say fails with Query "... is not available in this build yet" rather than giving
// rows in an unasked order or shape. The SELECT pipeline replaces this file.
#include <algorithm>
#include <string>

#include "db/access/count_star.h"
#include "db/access/table_rows.h"
#include "db/eval/predicate_eval.h"
#include "db/exec/select_handlers.h"
#include "db/table_scans.h"

namespace zq {
namespace {

DbError not_available(const std::string& what) {
  return DbError::query(what + " is not available in this build yet");
}

void apply_offset_and_limit(std::vector<std::vector<Value>>& rows, std::optional<uint64_t> limit,
                            uint64_t offset) {
  const size_t skip = std::min<uint64_t>(offset, rows.size());
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
  if (limit && *limit < rows.size()) rows.resize(*limit);
}

}  // namespace

Result<RowsResult> execute_select_simple(Database& db, const Statement::SelectSimple& select,
                                         QueryBudget* budget) {
  if (!select.predicate && select.group_by.empty() && !select.having && select.order_by.empty() &&
      select.offset == 0 && !select.limit && !select.distinct) {
    if (auto alias = match_count_star_projection(select.projection)) {
      ZQ_ASSIGN_OR_RETURN(const uint64_t count,
                          scan_table_chain(db, select.table, select.before, budget));
      return RowsResult{{alias->value_or("count")},
                        {{Value::integer(static_cast<int64_t>(count))}}};
    }
  }
  if (std::holds_alternative<SelectProjection::Items>(select.projection.form)) {
    return fail(not_available("this SELECT list"));
  }
  if (!select.group_by.empty() || select.having || select.distinct) {
    return fail(not_available("grouping and DISTINCT"));
  }

  TableRows read;
  const bool ordered_by_index =
      !select.predicate && select.order_by.size() == 1 && db.tables.contains(select.table) &&
      db.tables.find(select.table)->second.column_indexes.contains(select.order_by[0].column);
  if (ordered_by_index) {
    std::optional<uint64_t> stop;
    if (select.limit) stop = saturating_add(select.offset, *select.limit);
    ZQ_ASSIGN_OR_RETURN(read, fetch_rows_by_index(db, select.table, select.order_by[0],
                                                  select.before, stop, budget));
  } else {
    if (!select.order_by.empty()) return fail(not_available("this ORDER BY"));
    const Predicate* where = select.predicate ? &*select.predicate : nullptr;
    ZQ_ASSIGN_OR_RETURN(read, scan_table_rows(db, select.table, where, select.before, budget));
  }
  apply_offset_and_limit(read.rows, select.limit, select.offset);

  const auto* names = std::get_if<SelectProjection::Columns>(&select.projection.form);
  if (!names) return RowsResult{std::move(read.columns), std::move(read.rows)};
  std::vector<size_t> positions;
  for (const std::string& name : names->names) {
    ZQ_ASSIGN_OR_RETURN(const size_t at, resolve_column(read.columns, name));
    positions.push_back(at);
  }
  RowsResult out{names->names, {}};
  out.rows.reserve(read.rows.size());
  for (std::vector<Value>& row : read.rows) {
    std::vector<Value> projected;
    projected.reserve(positions.size());
    for (const size_t at : positions) projected.push_back(row[at]);
    out.rows.push_back(std::move(projected));
  }
  return out;
}

Result<RowsResult> execute_select_join(Database&, const Statement::SelectJoin&, QueryBudget*) {
  return fail(not_available("SELECT with JOIN or a table alias"));
}

Result<RowsResult> render_explain(Database&, const Statement&) {
  return fail(not_available("EXPLAIN"));
}

}  // namespace zq
