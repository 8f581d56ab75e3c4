#include "db/select/projection.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/fault.h"
#include "db/budget.h"
#include "db/eval/predicate_eval.h"
#include "db/eval/scalar_eval.h"

namespace zq {
namespace {

// The full stable sort, or the top-N selection when only the first LIMIT + OFFSET rows
// of an ordered, non-DISTINCT result are wanted.
Status order_rows(std::span<const std::string> column_names, std::vector<Row>& rows,
                  std::span<const OrderKey> order_by, bool distinct, std::optional<uint64_t> limit,
                  uint64_t offset) {
  if (!distinct && !order_by.empty() && limit) {
    const uint64_t wanted = saturating_add(*limit, offset);
    if (wanted < rows.size()) {
      ZQ_ASSIGN_OR_RETURN(const std::vector<ResolvedOrderKey> keys,
                          resolve_order_keys(column_names, order_by));
      keep_first_rows(rows, keys, wanted);
      return ok();
    }
  }
  return sort_rows(rows, column_names, order_by);
}

// Columns: each row keeps the values at the positions, moving a value out when no later
// position takes it again.
void project_columns(std::vector<Row>& rows, std::span<const size_t> positions) {
  // Every column in table order: each row already is its projection.
  bool identity = true;
  for (size_t i = 0; i < positions.size() && identity; ++i) identity = positions[i] == i;
  if (identity && std::all_of(rows.begin(), rows.end(),
                              [&](const Row& row) { return row.size() == positions.size(); })) {
    return;
  }
  // One pass from the end: an item is a position's last use when no later item took it.
  const size_t width =
      positions.empty() ? 0 : *std::max_element(positions.begin(), positions.end()) + 1;
  std::vector<bool> taken_later(width, false);
  std::vector<bool> last_use(positions.size(), false);
  for (size_t i = positions.size(); i-- > 0;) {
    last_use[i] = !taken_later[positions[i]];
    taken_later[positions[i]] = true;
  }
  for (Row& row : rows) {
    Row projected;
    projected.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      ZQ_INVARIANT(positions[i] < row.size(), "projected position beyond the row");
      if (last_use[i]) {
        projected.push_back(std::move(row[positions[i]]));
      } else {
        projected.push_back(row[positions[i]]);
      }
    }
    row = std::move(projected);
  }
}

// Items: column items are resolved when the first row reaches them (so no rows raise no
// resolution error); expressions are evaluated on every row; the first error ends it.
Status project_items(std::span<const std::string> column_names, std::vector<Row>& rows,
                     std::span<const SelectItem> items) {
  std::vector<std::optional<size_t>> positions(items.size());
  for (Row& row : rows) {
    Row projected;
    projected.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (const auto* column = std::get_if<SelectItem::Column>(&items[i].form)) {
        if (!positions[i]) {
          ZQ_ASSIGN_OR_RETURN(positions[i], resolve_column(column_names, column->name));
        }
        ZQ_INVARIANT(*positions[i] < row.size(), "projected position beyond the row");
        projected.push_back(row[*positions[i]]);
      } else {
        const auto& expr = std::get<SelectItem::Expr>(items[i].form);
        ZQ_ASSIGN_OR_RETURN(Value value, eval_scalar_expr(expr.expr, column_names, row));
        projected.push_back(std::move(value));
      }
    }
    row = std::move(projected);
  }
  return ok();
}

}  // namespace

Result<RowsResult> project_select_rows(std::span<const std::string> column_names,
                                       std::vector<Row> rows, const SelectProjection& projection,
                                       std::span<const OrderKey> order_by, bool distinct,
                                       std::optional<uint64_t> limit, uint64_t offset) {
  ZQ_TRY(order_rows(column_names, rows, order_by, distinct, limit, offset));

  // All and Columns raise no error per row, so without DISTINCT the rows that OFFSET and LIMIT
  // drop need no projection. Items are evaluated on every row: any of them may fail.
  const bool trim_first =
      !distinct && !std::holds_alternative<SelectProjection::Items>(projection.form);
  if (trim_first) apply_offset_and_limit(rows, limit, offset);

  RowsResult result;
  if (std::holds_alternative<SelectProjection::All>(projection.form)) {
    result.columns.assign(column_names.begin(), column_names.end());
  } else if (const auto* columns = std::get_if<SelectProjection::Columns>(&projection.form)) {
    std::vector<size_t> positions;
    positions.reserve(columns->names.size());
    for (const std::string& name : columns->names) {
      ZQ_ASSIGN_OR_RETURN(const size_t position, resolve_column(column_names, name));
      positions.push_back(position);
    }
    result.columns = columns->names;
    project_columns(rows, positions);
  } else {
    const auto& items = std::get<SelectProjection::Items>(projection.form).items;
    for (const SelectItem& item : items) {
      if (std::holds_alternative<SelectItem::Aggregate>(item.form)) {
        return fail(DbError::query("aggregate projection requires the grouped execution path"));
      }
    }
    result.columns = format_column_labels(items);
    ZQ_TRY(project_items(column_names, rows, items));
  }

  if (distinct) dedup_output_rows(rows);
  if (!trim_first) apply_offset_and_limit(rows, limit, offset);
  result.rows = std::move(rows);
  return result;
}

Result<std::vector<SelectItem>> reject_star_with_aggregates(const SelectProjection& projection) {
  if (std::holds_alternative<SelectProjection::All>(projection.form)) {
    return fail(DbError::query("SELECT * cannot be combined with GROUP BY or aggregates"));
  }
  if (const auto* columns = std::get_if<SelectProjection::Columns>(&projection.form)) {
    std::vector<SelectItem> items;
    items.reserve(columns->names.size());
    for (const std::string& name : columns->names) {
      items.push_back(SelectItem{SelectItem::Column{name}, std::nullopt});
    }
    return items;
  }
  return std::get<SelectProjection::Items>(projection.form).items;
}

std::vector<std::string> format_column_labels(std::span<const SelectItem> items) {
  std::vector<std::string> labels;
  labels.reserve(items.size());
  for (const SelectItem& item : items) {
    if (item.alias) {
      labels.push_back(*item.alias);
    } else if (const auto* column = std::get_if<SelectItem::Column>(&item.form)) {
      labels.push_back(column->name);
    } else if (const auto* aggregate = std::get_if<SelectItem::Aggregate>(&item.form)) {
      labels.push_back(format_aggregate_label(aggregate->call.kind, aggregate->call.column));
    } else {
      labels.push_back(scalar_expr_label(std::get<SelectItem::Expr>(item.form).expr));
    }
  }
  return labels;
}

Row project_row_positions(std::span<const Value> row, std::span<const size_t> positions) {
  Row projected;
  projected.reserve(positions.size());
  for (const size_t position : positions) {
    ZQ_INVARIANT(position < row.size(), "projected position beyond the row");
    projected.push_back(row[position]);
  }
  return projected;
}

void dedup_output_rows(std::vector<Row>& rows) {
  // The rows seen so far, by address: nothing moves until every duplicate is marked.
  const auto less = [](const Row* a, const Row* b) { return compare_value_slices(*a, *b) < 0; };
  std::set<const Row*, decltype(less)> seen(less);
  std::vector<bool> keep(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keep[i] = seen.insert(&rows[i]).second;
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

void apply_offset_and_limit(std::vector<Row>& rows, std::optional<uint64_t> limit,
                            uint64_t offset) {
  if (offset > 0) {
    const size_t dropped = offset >= rows.size() ? rows.size() : static_cast<size_t>(offset);
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  if (limit && *limit < rows.size()) rows.resize(static_cast<size_t>(*limit));
}

}  // namespace zq
