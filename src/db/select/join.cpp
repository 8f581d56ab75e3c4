#include "db/select/join.h"

#include <algorithm>
#include <compare>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "db/access/table_rows.h"
#include "db/eval/predicate_eval.h"
#include "db/select/grouping.h"
#include "db/select/join_condition.h"
#include "db/select/join_key_table.h"
#include "db/select/join_right_rows.h"
#include "db/select/order.h"
#include "db/select/pipeline.h"
#include "db/select/projected_join.h"
#include "db/select/projected_join_text.h"
#include "db/select/projection.h"
#include "db/select/read_columns.h"

namespace zq {
namespace {

constexpr std::string_view kProbeKeysPhase = "join probe keys";

// The distinct non-NULL probe keys, normalised, in the order of their first occurrence.
using ProbeKeys = std::vector<Value>;

// The right-row map: each key's rows in the order they were found, under the key's id.
struct RightRowMap {
  JoinKeyTable keys;
  std::vector<std::vector<Row>> rows;  // by key id
};

const std::vector<Row>* find_right_rows(const RightRowMap& map, const Value& key) {
  const std::optional<size_t> id = map.keys.find(key);
  return id ? &map.rows[*id] : nullptr;
}

struct Relation {
  std::vector<std::string> names;
  std::vector<Row> rows;
};

// The distinct non-NULL keys of the relation's join column, each charged under a budget when
// first met.
Result<ProbeKeys> collect_probe_keys(const Relation& relation, size_t left_index,
                                     QueryBudget* budget) {
  JoinKeyTable seen;
  for (const Row& row : relation.rows) {
    const Value& key = row[left_index];
    if (key.is_null() || seen.find(key)) continue;
    if (budget) ZQ_TRY(charge_value_bytes(*budget, kProbeKeysPhase, key));
    seen.insert(normalize_join_key(key));
  }
  return seen.take_keys();
}

// Each right row under its key, in the order the method hands them over.
void add_right_row(RightRowMap& map, const Value& key, std::vector<Value>& values) {
  const auto [id, added] = map.keys.insert(key);
  if (added) map.rows.emplace_back();
  map.rows[id].push_back(std::move(values));
}

// Each relation row followed by each right row of its key, in entry order; a LEFT join keeps
// an unmatched row padded with one Null per right column. Consumes the relation's rows.
Result<std::vector<Row>> build_joined_rows(std::vector<Row>& left_rows, size_t left_index,
                                           const RightRowMap& map, size_t right_width,
                                           bool left_join, QueryBudget* budget) {
  std::vector<Row> joined;
  joined.reserve(left_rows.size());
  for (Row& left : left_rows) {
    const Value& key = left[left_index];
    const std::vector<Row>* matches = key.is_null() ? nullptr : find_right_rows(map, key);
    if (!matches) {
      if (!left_join) continue;
      Row row = std::move(left);
      row.resize(row.size() + right_width);
      if (budget) ZQ_TRY(charge_row_bytes(*budget, row));
      joined.push_back(std::move(row));
      continue;
    }
    for (size_t m = 0; m < matches->size(); ++m) {
      const Row& right = (*matches)[m];
      Row row;
      if (m + 1 == matches->size()) {
        row = std::move(left);
      } else {
        row.reserve(left.size() + right.size());
        row.assign(left.begin(), left.end());
      }
      row.insert(row.end(), right.begin(), right.end());
      if (budget) ZQ_TRY(charge_row_bytes(*budget, row));
      joined.push_back(std::move(row));
    }
  }
  return joined;
}

// The rows build_joined_rows would give, each cut at once to the values at `positions` of the
// joined row (positions past the left row's width name the right row's values). Without a
// budget nothing here can fail, so only the output rows are built. The last output row of a
// left row takes over that row's storage, so a left row with one match costs no allocation.
std::vector<Row> build_projected_join_rows(std::vector<Row> left_rows, size_t left_index,
                                           const RightRowMap& map, size_t left_width,
                                           std::span<const size_t> positions, bool left_join) {
  std::vector<Row> out;
  out.reserve(left_rows.size());
  Row scratch;
  scratch.reserve(positions.size());
  const auto project = [&](const Row& left, const Row* right, Row& row) {
    for (const size_t position : positions) {
      if (position < left_width) {
        ZQ_INVARIANT(position < left.size(), "projected position beyond the row");
        row.push_back(left[position]);
      } else if (right) {
        ZQ_INVARIANT(position - left_width < right->size(), "projected position beyond the row");
        row.push_back((*right)[position - left_width]);
      } else {
        row.emplace_back();
      }
    }
  };
  // The last row of `left`: projected aside, then moved into the left row's own storage.
  const auto emit_last = [&](Row& left, const Row* right) {
    scratch.clear();
    project(left, right, scratch);
    left.clear();
    for (Value& value : scratch) left.push_back(std::move(value));
    out.push_back(std::move(left));
  };
  for (Row& left : left_rows) {
    const Value& key = left[left_index];
    const std::vector<Row>* matches = key.is_null() ? nullptr : find_right_rows(map, key);
    if (!matches) {
      if (left_join) emit_last(left, nullptr);
      continue;
    }
    if (matches->empty()) continue;
    for (size_t m = 0; m + 1 < matches->size(); ++m) {
      Row& row = out.emplace_back();
      row.reserve(positions.size());
      project(left, &(*matches)[m], row);
    }
    emit_last(left, &matches->back());
  }
  return out;
}

// Replaces the relation by its join with one JOIN clause. With `project_onto` (the names of a
// plain column projection that nothing else follows), when every name resolves against the
// joined columns, the relation becomes those columns directly and `projected` is set; when one
// doesn't, the full join is built and the projection reports the error in its turn.
// REQUIRES: no budget when `project_onto` is given.
Status join_relation(Database& db, Relation& relation, const JoinClause& clause,
                     std::optional<uint64_t> before, QueryBudget* budget, FieldMask read,
                     const std::vector<std::string>* project_onto, bool& projected) {
  ZQ_ASSIGN_OR_RETURN(const Table* found, find_table(db, clause.table));
  const Table& table = *found;
  const std::string& qualifier = clause.alias ? *clause.alias : clause.table;
  std::vector<std::string> right_names = qualify_column_names(qualifier, table.columns);

  ZQ_ASSIGN_OR_RETURN(
      const auto indexes,
      resolve_join_condition(relation.names, right_names, clause.left_column, clause.right_column));
  const auto [left_index, right_index] = indexes;
  ZQ_ASSIGN_OR_RETURN(ProbeKeys keys, collect_probe_keys(relation, left_index, budget));
  if (right_index >= table.columns.size()) {
    return fail(DbError::corruption("join key is outside the right table schema"));
  }

  const auto index = table.column_indexes.find(table.columns[right_index]);
  const bool probe =
      index != table.column_indexes.end() && (budget || probing_is_cheaper(table, keys.size()));
  RightRowMap map;
  const auto take = [&map](const Value& key, std::vector<Value>& values) {
    add_right_row(map, key, values);
  };
  if (probe) {
    ZQ_TRY(visit_probed_right_rows(db, table, index->second, right_index, std::move(keys), before,
                                   budget, take));
  } else {
    ZQ_TRY(visit_scanned_right_rows(db, clause.table, right_index, before, budget, read, take));
  }

  if (project_onto) {
    ZQ_INVARIANT(!budget, "a fused join projection runs without a budget");
    std::vector<std::string> joined_names = relation.names;
    joined_names.insert(joined_names.end(), right_names.begin(), right_names.end());
    std::vector<size_t> positions;
    positions.reserve(project_onto->size());
    for (const std::string& name : *project_onto) {
      Result<size_t> position = resolve_column(joined_names, name);
      if (!position) break;
      positions.push_back(*position);
    }
    if (positions.size() == project_onto->size()) {
      relation.rows = build_projected_join_rows(std::move(relation.rows), left_index, map,
                                                relation.names.size(), positions,
                                                clause.kind == JoinKind::Left);
      relation.names = *project_onto;
      projected = true;
      return ok();
    }
  }

  ZQ_ASSIGN_OR_RETURN(std::vector<Row> joined,
                      build_joined_rows(relation.rows, left_index, map, table.columns.size(),
                                        clause.kind == JoinKind::Left, budget));
  relation.rows = std::move(joined);
  relation.names.insert(relation.names.end(), std::make_move_iterator(right_names.begin()),
                        std::make_move_iterator(right_names.end()));
  return ok();
}

// Keeps the rows for which the WHERE is True, in order. `positions` are its resolved columns.
void filter_rows(const Predicate& where, std::span<const size_t> positions,
                 std::vector<Row>& rows) {
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (eval_bound_predicate(where, positions, rows[i]) != Truth::True) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

// The fields each relation's scan decodes, FROM table first (see columns_read_by_join); empty
// when a table is unknown (its error comes from the join itself).
std::vector<std::vector<uint8_t>> join_fields_read(const Database& db,
                                                   const Statement::SelectJoin& select,
                                                   const std::string& qualifier) {
  std::vector<std::vector<std::string>> relations;
  const auto add = [&](const std::string& table, const std::string& name) {
    const auto found = db.tables.find(table);
    if (found == db.tables.end()) return false;
    relations.push_back(qualify_column_names(name, std::span(found->second.columns)));
    return true;
  };
  if (!add(select.table, qualifier)) return {};
  for (const JoinClause& clause : select.joins) {
    if (!add(clause.table, clause.alias ? *clause.alias : clause.table)) return {};
  }
  return columns_read_by_join(relations, select, select.joins);
}

}  // namespace

Result<std::optional<QueryText>> execute_select_join_text(Database& db,
                                                          const Statement::SelectJoin& select) {
  // A projected join has no WHERE, so the driving relation is the whole table.
  if (select.predicate) return std::optional<QueryText>{};
  const std::vector<std::vector<uint8_t>> reads =
      join_fields_read(db, select, select.alias ? *select.alias : select.table);
  const auto read_of = [&reads](size_t relation) {
    return relation < reads.size() ? FieldMask(reads[relation]) : FieldMask{};
  };
  return write_projected_join_text(db, select, read_of(0), read_of(1));
}

Result<RowsResult> execute_select_join(Database& db, const Statement::SelectJoin& select,
                                       QueryBudget* budget) {
  // The driving relation, filtered by the part of the WHERE that names only it.
  const std::string& qualifier = select.alias ? *select.alias : select.table;
  std::optional<Predicate> driving_filter;
  if (select.predicate) {
    driving_filter = restrict_predicate_to_relation(*select.predicate, qualifier);
  }
  const std::vector<std::vector<uint8_t>> reads = join_fields_read(db, select, qualifier);
  // A SELECT with an alias and no JOIN has one relation only: the second is read whole.
  const auto read_of = [&reads](size_t relation) {
    return relation < reads.size() ? FieldMask(reads[relation]) : FieldMask{};
  };
  // Plain columns over one join, with nothing after it, are built from the columns shown.
  ZQ_ASSIGN_OR_RETURN(std::optional<RowsResult> projected_join,
                      execute_projected_join(db, select, budget, read_of(0), read_of(1)));
  if (projected_join) return std::move(*projected_join);
  ZQ_ASSIGN_OR_RETURN(TableRows driving,
                      scan_table_rows(db, select.table, driving_filter ? &*driving_filter : nullptr,
                                      select.before, budget, read_of(0)));
  Relation relation{qualify_column_names(qualifier, std::move(driving.columns)),
                    std::move(driving.rows)};

  // A plain column projection with nothing after the joins is taken while the last join
  // builds its rows. Under a budget every joined row is charged whole, so the rows are built.
  const auto* columns = std::get_if<SelectProjection::Columns>(&select.projection.form);
  const bool fuse_projection = columns && !budget && !select.predicate && !select.distinct &&
                               select.order_by.empty() && !is_grouping_select(select);
  bool projected = false;
  for (size_t i = 0; i < select.joins.size(); ++i) {
    const bool last = i + 1 == select.joins.size();
    ZQ_TRY(join_relation(db, relation, select.joins[i], select.before, budget, read_of(i + 1),
                         fuse_projection && last ? &columns->names : nullptr, projected));
  }
  if (projected) {
    const SelectProjection all{SelectProjection::All{}};
    return project_select_rows(relation.names, std::move(relation.rows), all, {}, false,
                               select.limit, select.offset);
  }

  // The whole WHERE, the driving part included; its names are checked even with no row left.
  if (select.predicate) {
    ZQ_ASSIGN_OR_RETURN(const std::vector<size_t> positions,
                        resolve_predicate_columns(relation.names, *select.predicate));
    filter_rows(*select.predicate, positions, relation.rows);
  }

  if (is_grouping_select(select)) {
    ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                        reject_star_with_aggregates(select.projection));
    return group_materialized_rows(relation.names, std::move(relation.rows), items, select.group_by,
                                   select.having ? &*select.having : nullptr, select.order_by,
                                   select.distinct, select.limit, select.offset);
  }
  return project_select_rows(relation.names, std::move(relation.rows), select.projection,
                             select.order_by, select.distinct, select.limit, select.offset);
}

}  // namespace zq
