// Interim SELECT handlers, in place until the SELECT pipeline, joins and EXPLAIN are built: a
// SELECT over one table without grouping, through the bare COUNT(*), the ordered index scan or
// the filtered scan, finished by project_select_rows. GROUP BY, HAVING, joins and EXPLAIN fail
// with Query "... is not available in this build yet". The SELECT pipeline replaces this file.
#include <string>

#include "db/access/count_star.h"
#include "db/access/table_rows.h"
#include "db/exec/select_handlers.h"
#include "db/select/projection.h"
#include "db/table_scans.h"

namespace zq {
namespace {

DbError not_available(const std::string& what) {
  return DbError::query(what + " is not available in this build yet");
}

bool has_column_index(const Database& db, const std::string& table, const std::string& column) {
  auto it = db.tables.find(table);
  return it != db.tables.end() && it->second.column_indexes.contains(column);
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
  if (!select.group_by.empty() || select.having) return fail(not_available("grouping"));

  if (!select.predicate && !select.distinct && select.order_by.size() == 1 &&
      has_column_index(db, select.table, select.order_by[0].column)) {
    std::optional<uint64_t> stop;
    if (select.limit) stop = saturating_add(select.offset, *select.limit);
    ZQ_ASSIGN_OR_RETURN(TableRows read, fetch_rows_by_index(db, select.table, select.order_by[0],
                                                            select.before, stop, budget));
    return project_select_rows(read.columns, std::move(read.rows), select.projection, {}, false,
                               select.limit, select.offset);
  }
  const Predicate* where = select.predicate ? &*select.predicate : nullptr;
  ZQ_ASSIGN_OR_RETURN(TableRows read,
                      scan_table_rows(db, select.table, where, select.before, budget));
  return project_select_rows(read.columns, std::move(read.rows), select.projection, select.order_by,
                             select.distinct, select.limit, select.offset);
}

Result<RowsResult> execute_select_join(Database&, const Statement::SelectJoin&, QueryBudget*) {
  return fail(not_available("SELECT with JOIN or a table alias"));
}

Result<RowsResult> render_explain(Database&, const Statement&) {
  return fail(not_available("EXPLAIN"));
}

}  // namespace zq
