#include "db/select/pipeline.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/access/count_star.h"
#include "db/access/table_rows.h"
#include "db/access/table_scans.h"
#include "db/select/grouped_select.h"
#include "db/select/grouping.h"
#include "db/select/order.h"
#include "db/select/projection.h"
#include "db/select/read_columns.h"

namespace zq {
namespace {

bool has_aggregate_item(const SelectProjection& projection) {
  const auto* items = std::get_if<SelectProjection::Items>(&projection.form);
  if (!items) return false;
  for (const SelectItem& item : items->items) {
    if (std::holds_alternative<SelectItem::Aggregate>(item.form)) return true;
  }
  return false;
}

bool is_bare_count_star(const SelectQuery& select) {
  return !select.predicate && select.group_by.empty() && !select.having &&
         select.order_by.empty() && select.offset == 0 && !select.limit && !select.distinct &&
         match_count_star_projection(select.projection).has_value();
}

// An ordered, non-DISTINCT SELECT with a LIMIT: the scan streams its rows through a bounded
// top-N selection instead of collecting all of them. The keys are resolved before the scan
// only to choose this path; when they don't resolve (or the table is unknown), the collecting
// path runs and reports the error in its usual turn. The rows kept, the budget charges (made
// by the scan, row by row) and the errors are those of the collecting path.
std::optional<Result<RowsResult>> try_streaming_top_rows(Database& db,
                                                         const Statement::SelectSimple& select,
                                                         const Predicate* where,
                                                         QueryBudget* budget, FieldMask read) {
  if (select.distinct || select.order_by.empty() || !select.limit) return std::nullopt;
  const auto table = db.tables.find(select.table);
  if (table == db.tables.end()) return std::nullopt;
  Result<std::vector<ResolvedOrderKey>> keys =
      resolve_order_keys(table->second.columns, select.order_by);
  if (!keys) return std::nullopt;
  const std::span<const std::string> columns = table->second.columns;
  TopRowSelector selector(std::move(*keys), saturating_add(*select.limit, select.offset));
  if (Status st = visit_table_rows(
          db, select.table, where, select.before, budget,
          [&selector](std::vector<Value>& values) { selector.offer(values); }, read);
      !st) {
    return Result<RowsResult>(fail(std::move(st).error()));
  }
  // Already in ORDER BY order: no keys left to apply.
  return project_select_rows(columns, selector.take_rows(), select.projection, {}, false,
                             select.limit, select.offset);
}

// The columnar answer of execute_select_simple (see `ids_read` there), or none when the SELECT
// is of another shape. The labels and the column each comes from are those of the projection of
// one row holding its own positions, so they are exactly what the rows' run projects.
std::optional<Result<RowsResult>> try_read_id_column(Database& db,
                                                     const Statement::SelectSimple& select,
                                                     QueryBudget* budget, const std::string& label,
                                                     std::optional<IdColumn>& ids_read) {
  if (select.predicate || !select.order_by.empty() || select.limit || select.offset != 0 ||
      select.distinct || is_grouping_select(select) ||
      std::holds_alternative<SelectProjection::Items>(select.projection.form) ||
      is_bare_count_star(select)) {
    return std::nullopt;
  }
  const auto table = db.tables.find(select.table);
  if (table == db.tables.end()) return std::nullopt;
  const std::vector<std::string>& columns = table->second.columns;
  Row positions;
  positions.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    positions.push_back(Value::integer(static_cast<int64_t>(i)));
  }
  std::vector<Row> one_row;
  one_row.push_back(std::move(positions));
  Result<RowsResult> shape =
      project_select_rows(columns, std::move(one_row), select.projection, {}, false, {}, 0);
  if (!shape || shape->rows.size() != 1) return std::nullopt;
  const auto at = std::find(shape->columns.begin(), shape->columns.end(), label);
  if (at == shape->columns.end()) return std::nullopt;
  const Value& origin = shape->rows.front()[static_cast<size_t>(at - shape->columns.begin())];
  if (!origin.is_int()) return std::nullopt;
  Result<IdColumn> column = read_id_column(db, select.table, select.before, budget,
                                           static_cast<size_t>(origin.as_int()));
  if (!column) return Result<RowsResult>(fail(std::move(column).error()));
  ids_read = std::move(*column);
  RowsResult result;
  result.columns = std::move(shape->columns);
  return Result<RowsResult>(std::move(result));
}

}  // namespace

bool has_column_index(const Database& db, std::string_view table, std::string_view column) {
  const auto it = db.tables.find(table);
  if (it == db.tables.end()) return false;
  return it->second.column_indexes.find(std::string(column)) != it->second.column_indexes.end();
}

bool is_grouping_select(const SelectQuery& select) {
  return !select.group_by.empty() || has_aggregate_item(select.projection) ||
         select.having.has_value();
}

SelectPath choose_select_path(const Database& db, const SelectQuery& select) {
  if (is_bare_count_star(select)) return SelectPath::CountEnvelopes;
  if (is_grouping_select(select)) {
    return select.predicate || select.having ? SelectPath::MaterializedGroups
                                             : SelectPath::StreamingGroups;
  }
  if (!select.predicate && !select.distinct && select.order_by.size() == 1 &&
      has_column_index(db, select.table, select.order_by.front().column)) {
    return SelectPath::OrderedIndexScan;
  }
  return SelectPath::FilteredScan;
}

Result<RowsResult> execute_select_simple(Database& db, const Statement::SelectSimple& select,
                                         QueryBudget* budget,
                                         const std::vector<std::string>* labels_read,
                                         std::optional<IdColumn>* ids_read) {
  if (ids_read != nullptr && labels_read != nullptr && labels_read->size() == 1) {
    if (std::optional<Result<RowsResult>> answer =
            try_read_id_column(db, select, budget, labels_read->front(), *ids_read)) {
      return std::move(*answer);
    }
  }
  const Predicate* where = select.predicate ? &*select.predicate : nullptr;
  // The fields a chain walk decodes (empty: all); an unknown table meets its error in the scan.
  const auto fields_read = [&db, &select, labels_read] {
    const auto table = db.tables.find(select.table);
    if (table == db.tables.end()) return std::vector<uint8_t>{};
    return labels_read ? columns_read_for_labels(table->second.columns, select, *labels_read)
                       : columns_read_by_select(table->second.columns, select);
  };
  std::vector<uint8_t> read;
  switch (choose_select_path(db, select)) {
    case SelectPath::CountEnvelopes: {
      ZQ_ASSIGN_OR_RETURN(const uint64_t count,
                          scan_table_chain(db, select.table, select.before, budget));
      std::optional<std::string> alias = *match_count_star_projection(select.projection);
      RowsResult result;
      result.columns.push_back(alias ? std::move(*alias) : std::string(count_star_label()));
      result.rows.push_back({Value::integer(static_cast<int64_t>(count))});
      return result;
    }
    case SelectPath::StreamingGroups: {
      // `*` is refused before any row is read.
      ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                          reject_star_with_aggregates(select.projection));
      read = fields_read();
      return execute_grouped_select(db, select.table, select.before, items, select.group_by,
                                    select.order_by, select.distinct, select.limit, select.offset,
                                    budget, read);
    }
    case SelectPath::MaterializedGroups: {
      // The scan runs first, so its errors come before the refusal of `*`.
      read = fields_read();
      ZQ_ASSIGN_OR_RETURN(TableRows input,
                          scan_table_rows(db, select.table, where, select.before, budget, read));
      ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                          reject_star_with_aggregates(select.projection));
      return group_materialized_rows(input.columns, std::move(input.rows), items, select.group_by,
                                     select.having ? &*select.having : nullptr, select.order_by,
                                     select.distinct, select.limit, select.offset);
    }
    case SelectPath::OrderedIndexScan: {
      const std::optional<uint64_t> stop_after =
          select.limit ? std::optional(saturating_add(select.offset, *select.limit)) : std::nullopt;
      read = fields_read();
      ZQ_ASSIGN_OR_RETURN(TableRows input,
                          fetch_rows_by_index(db, select.table, select.order_by.front(),
                                              select.before, stop_after, budget, read));
      // Already in ORDER BY order: no keys, no DISTINCT.
      return project_select_rows(input.columns, std::move(input.rows), select.projection, {}, false,
                                 select.limit, select.offset);
    }
    case SelectPath::FilteredScan:
      read = fields_read();
      if (std::optional<Result<RowsResult>> top =
              try_streaming_top_rows(db, select, where, budget, read)) {
        return std::move(*top);
      }
      break;
  }
  ZQ_ASSIGN_OR_RETURN(TableRows input,
                      scan_table_rows(db, select.table, where, select.before, budget, read));
  return project_select_rows(input.columns, std::move(input.rows), select.projection,
                             select.order_by, select.distinct, select.limit, select.offset);
}

}  // namespace zq
