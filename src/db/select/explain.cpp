/*
 * Builds EXPLAIN output by replaying a SELECT's planning decisions as an ordered list of PlanSteps
 * (operation and detail) and turning that list into a three-column result. render_explain sends
 * plain SELECTs to plan_simple and joins to plan_join. Each looks up its tables, validates
 * columns, pushes a snapshot step, an access step and any filter steps, and then pushes the shared
 * output steps. Before those output steps are pushed, validate_output_stage runs the real grouping
 * or projection code on an empty row set, so EXPLAIN fails with the same errors the SELECT would
 * raise.
 */
#include "db/select/explain.h"

#include <string>
#include <type_traits>
#include <variant>

#include "db/access/count_star.h"
#include "db/eval/predicate_eval.h"
#include "db/select/grouping.h"
#include "db/select/join_condition.h"
#include "db/select/pipeline.h"
#include "db/select/projection.h"

namespace zq {
namespace {

const char* direction(const OrderKey& key) {
  return key.descending ? "DESC" : "ASC";
}

// Joins the texts with ", "; an empty span gives an empty string.
std::string join_texts(std::span<const std::string> texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += texts[i];
  }
  return joined;
}

void push_snapshot_step(std::vector<PlanStep>& steps, const Database& db,
                        const SelectQuery& select) {
  // The snapshot is the query's explicit `before` transaction, or the database clock when none is
  // given.
  steps.push_back({"snapshot", "transaction " + std::to_string(select.before.value_or(db.clock))});
}

// Runs the output stage on no rows, so its errors (ORDER BY, GROUP BY and item columns, `*`
// with grouping, expressions beside aggregates) come out as the SELECT would raise them.
Status validate_output_stage(std::span<const std::string> names, const SelectQuery& select) {
  // Grouping selects reject `*` beside aggregates before grouping. An empty row set still makes
  // the grouping code check GROUP BY, HAVING, ORDER BY and the item columns.
  if (is_grouping_select(select)) {
    ZQ_ASSIGN_OR_RETURN(const std::vector<SelectItem> items,
                        reject_star_with_aggregates(select.projection));
    ZQ_TRY(group_materialized_rows(names, {}, items, select.group_by,
                                   select.having ? &*select.having : nullptr, select.order_by,
                                   select.distinct, select.limit, select.offset));
    return ok();
  }
  ZQ_TRY(project_select_rows(names, {}, select.projection, select.order_by, select.distinct,
                             select.limit, select.offset));
  return ok();
}

void push_output_steps(std::vector<PlanStep>& steps, const SelectQuery& select) {
  // Formatted once and used by whichever sort step is pushed; it is empty when there is no ORDER
  // BY.
  const std::string keys = join_texts(format_order_keys(select.order_by));
  if (is_grouping_select(select)) {
    // Aggregates without GROUP BY make one group of the whole input.
    steps.push_back({"aggregate", select.group_by.empty()
                                      ? std::string("whole input")
                                      : "group by " + join_texts(select.group_by)});
    steps.push_back({"project", "select group output columns"});
    if (select.having) steps.push_back({"having", "filter groups"});
    // When grouping, the sort comes after projection and HAVING; without grouping, it comes before
    // projection.
    if (!select.order_by.empty()) steps.push_back({"sort", keys});
  } else {
    if (!select.order_by.empty()) {
      // "top-N sort" only when a LIMIT is given and DISTINCT is not.
      steps.push_back({select.limit && !select.distinct ? "top-N sort" : "sort", keys});
    }
    steps.push_back({"project", "select output columns"});
  }
  // DISTINCT, then OFFSET, then LIMIT always come last, in that order, for both forms.
  if (select.distinct) steps.push_back({"distinct", "deduplicate output rows"});
  push_offset_limit_steps(steps, select.limit, select.offset);
}

Result<std::vector<PlanStep>> plan_simple(const Database& db, const SelectQuery& select) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, select.table));
  // The projection and WHERE columns are validated before any step is built, so an error yields no
  // plan.
  ZQ_TRY(validate_projection_columns(table->columns, select.projection));
  if (select.predicate) ZQ_TRY(validate_predicate_columns(table->columns, *select.predicate));

  std::vector<PlanStep> steps;
  push_snapshot_step(steps, db, select);
  switch (choose_select_path(db, select)) {
    // The envelope count ends the plan at once: no filter, projection or limit steps follow.
    case SelectPath::CountEnvelopes:
      steps.push_back(
          {"count envelopes", select.table + ": MVCC visibility only; row bodies are not decoded"});
      return steps;
    case SelectPath::OrderedIndexScan: {
      // Validates the projection with no ORDER BY and no DISTINCT, because the index scan supplies
      // the order and only the item columns need checking here.
      ZQ_TRY(project_select_rows(table->columns, {}, select.projection, {}, false, select.limit,
                                 select.offset));
      const OrderKey& key = select.order_by.front();
      // Example: OFFSET 10 with LIMIT 5 prints "early stop 15"; without a LIMIT it prints "none".
      const std::string stop = select.limit ? format_early_stop(select.offset, *select.limit)
                                            : std::string(early_stop_none());
      steps.push_back({"ordered index scan", select.table + "." + key.column + " " +
                                                 direction(key) + "; early stop " + stop});
      steps.push_back({"project", "select output columns"});
      push_offset_limit_steps(steps, select.limit, select.offset);
      return steps;
    }
    default:
      break;
  }

  std::optional<IndexAccess> access;
  // Index access is looked for only when there is a WHERE; otherwise the plan is a table scan.
  if (select.predicate) access = detect_index_access(table->column_indexes, *select.predicate);
  if (access) {
    steps.push_back({access->access, select.table + "." + access->column +
                                         "; recheck full predicate and MVCC visibility"});
  } else {
    steps.push_back({"table scan", select.table + ": scan row versions and check MVCC visibility"});
  }
  if (select.predicate) steps.push_back({"filter", "evaluate WHERE with SQL NULL semantics"});
  // Runs after the access steps are pushed but before any output step, and an error discards the
  // steps built so far.
  ZQ_TRY(validate_output_stage(table->columns, select));
  push_output_steps(steps, select);
  return steps;
}

Result<std::vector<PlanStep>> plan_join(const Database& db, const Statement::SelectJoin& select) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* driving, find_table(db, select.table));
  std::vector<const TableStorage*> joined;
  // Every joined table is looked up first, so an unknown table fails before any step is built.
  for (const JoinClause& clause : select.joins) {
    ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, clause.table));
    joined.push_back(table);
  }

  std::vector<PlanStep> steps;
  push_snapshot_step(steps, db, select);

  // Columns of the driving table are qualified by its alias when one is given, otherwise by its
  // table name.
  const std::string& qualifier = select.alias ? *select.alias : select.table;
  std::optional<Predicate> driving_filter;
  if (select.predicate) {
    // Only the part of WHERE restricted to the driving relation is used to choose its index
    // access, so predicates on joined tables never pick a driving index.
    driving_filter = restrict_predicate_to_relation(*select.predicate, qualifier);
  }
  std::optional<IndexAccess> access;
  if (driving_filter) access = detect_index_access(driving->column_indexes, *driving_filter);
  steps.push_back({access ? access->access : "table scan", select.table + " AS " + qualifier});
  if (driving_filter) {
    steps.push_back({"source filter", "apply driving-relation predicates before joining"});
  }

  // `names` grows one table at a time: each ON clause resolves against all columns joined so far
  // on the left and the new table's qualified columns on the right.
  std::vector<std::string> names = qualify_column_names(qualifier, driving->columns);
  for (size_t j = 0; j < select.joins.size(); ++j) {
    const JoinClause& clause = select.joins[j];
    const TableStorage& table = *joined[j];
    const std::string& right_qualifier = clause.alias ? *clause.alias : clause.table;
    std::vector<std::string> right_names = qualify_column_names(right_qualifier, table.columns);
    ZQ_ASSIGN_OR_RETURN(
        const auto indexes,
        resolve_join_condition(names, right_names, clause.left_column, clause.right_column));
    // The joined column by its own name, the one the execution looks its index up by.
    const std::string& column = table.columns[indexes.second];
    const bool left = clause.kind == JoinKind::Left;
    // An index on the right table's join column gives the adaptive indexed join; without one, the
    // right table is scanned and built into a map.
    if (table.column_indexes.contains(column)) {
      steps.push_back(
          {left ? "adaptive indexed left join" : "adaptive indexed inner join",
           clause.left_column + " = " + clause.right_column + "; probe " + right_qualifier + "." +
               column +
               " once per distinct left key when cheaper, otherwise build the right input"});
    } else {
      steps.push_back({"table scan", clause.table + " AS " + right_qualifier});
      steps.push_back({left ? "left equality join" : "inner equality join",
                       clause.left_column + " = " + clause.right_column +
                           "; build ordered map of right input"});
    }
    // Appended after each join, so later ON clauses and the final checks can refer to the columns
    // of this table.
    names.insert(names.end(), std::make_move_iterator(right_names.begin()),
                 std::make_move_iterator(right_names.end()));
  }

  if (select.predicate) {
    // The full WHERE is validated against the columns of every joined table.
    ZQ_TRY(validate_predicate_columns(names, *select.predicate));
    steps.push_back({"filter", "evaluate WHERE with SQL NULL semantics"});
  }
  ZQ_TRY(validate_projection_columns(names, select.projection));
  // Runs the output stage on the combined column names, as the join's output would see them.
  ZQ_TRY(validate_output_stage(names, select));
  push_output_steps(steps, select);
  return steps;
}

}  // namespace

// Walks the predicate depth-first. For And, the left side is tried first and the first access
// found wins. Node kinds other than And, Compare and Between give no access.
std::optional<IndexAccess> detect_index_access(const std::map<std::string, ColumnIndex>& indexes,
                                               const Predicate& predicate) {
  return std::visit(
      [&](const auto& node) -> std::optional<IndexAccess> {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And>) {
          std::optional<IndexAccess> left = detect_index_access(indexes, *node.left);
          return left ? left : detect_index_access(indexes, *node.right);
        } else if constexpr (std::is_same_v<Node, Predicate::Compare>) {
          // The column must be an index key exactly as written in the predicate.
          if (!indexes.contains(node.column)) return std::nullopt;
          switch (node.op) {
            case CompareOp::Eq:
              return IndexAccess{node.column, "index lookup"};
            case CompareOp::Lt:
            case CompareOp::Le:
            case CompareOp::Gt:
            case CompareOp::Ge:
              return IndexAccess{node.column, "index range scan"};
            // Other operators, such as inequality, give no index access.
            default:
              return std::nullopt;
          }
        } else if constexpr (std::is_same_v<Node, Predicate::Between>) {
          // NOT BETWEEN gives no access, since it covers values outside a range.
          if (node.negated || !indexes.contains(node.column)) return std::nullopt;
          return IndexAccess{node.column, "index range scan"};
        } else {
          return std::nullopt;
        }
      },
      predicate.node);
}

Result<std::optional<IndexAccess>> find_table_index_access(const Database& db,
                                                           std::string_view table,
                                                           const Predicate& predicate) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* found, find_table(db, table));
  // TableNotFound comes from find_table; a known table with no usable index gives an empty
  // optional, not an error.
  return detect_index_access(found->column_indexes, predicate);
}

Status validate_scalar_expr_columns(std::span<const std::string> column_names,
                                    const ScalarExpr& expr) {
  // Column references are resolved, and function arguments and CASE parts are checked recursively.
  // Any other node kind names no column and passes.
  return std::visit(
      [&](const auto& node) -> Status {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ScalarExpr::Column>) {
          ZQ_TRY(resolve_column(column_names, node.name));
        } else if constexpr (std::is_same_v<Node, ScalarExpr::Function>) {
          for (const ScalarExpr& arg : node.args) {
            ZQ_TRY(validate_scalar_expr_columns(column_names, arg));
          }
        } else if constexpr (std::is_same_v<Node, ScalarExpr::Case>) {
          for (const CaseBranch& branch : node.branches) {
            ZQ_TRY(validate_predicate_columns(column_names, branch.condition));
            ZQ_TRY(validate_scalar_expr_columns(column_names, *branch.result));
          }
          // A CASE without ELSE has nothing more to check.
          if (node.else_result)
            ZQ_TRY(validate_scalar_expr_columns(column_names, **node.else_result));
        }
        return ok();
      },
      expr.node);
}

Status validate_projection_columns(std::span<const std::string> column_names,
                                   const SelectProjection& projection) {
  // A `*` projection matches neither form and passes without checks.
  if (const auto* columns = std::get_if<SelectProjection::Columns>(&projection.form)) {
    for (const std::string& name : columns->names) ZQ_TRY(resolve_column(column_names, name));
  } else if (const auto* items = std::get_if<SelectProjection::Items>(&projection.form)) {
    for (const SelectItem& item : items->items) {
      if (const auto* column = std::get_if<SelectItem::Column>(&item.form)) {
        ZQ_TRY(resolve_column(column_names, column->name));
      } else if (const auto* aggregate = std::get_if<SelectItem::Aggregate>(&item.form)) {
        // COUNT(*) carries no column, so it is skipped.
        if (aggregate->call.column) ZQ_TRY(resolve_column(column_names, *aggregate->call.column));
      } else {
        ZQ_TRY(
            validate_scalar_expr_columns(column_names, std::get<SelectItem::Expr>(item.form).expr));
      }
    }
  }
  return ok();
}

std::vector<std::string> format_order_keys(std::span<const OrderKey> keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const OrderKey& key : keys) texts.push_back(key.column + " " + direction(key));
  return texts;
}

void push_offset_limit_steps(std::vector<PlanStep>& steps, std::optional<uint64_t> limit,
                             uint64_t offset) {
  // Offset 0 adds no step; LIMIT 0 still adds one.
  if (offset != 0) steps.push_back({"offset", std::to_string(offset)});
  if (limit) steps.push_back({"limit", std::to_string(*limit)});
}

std::string format_early_stop(uint64_t offset, uint64_t limit) {
  // The saturating add keeps a huge offset plus limit from wrapping to a small stop.
  return std::to_string(saturating_add(offset, limit));
}

RowsResult explain_result(std::vector<PlanStep> steps) {
  RowsResult result;
  result.columns = {"step", "operation", "detail"};
  result.rows.reserve(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    // Step numbers count from 0 as Ints. The texts are moved out of `steps`, which is taken by
    // value.
    result.rows.push_back({Value::integer(static_cast<int64_t>(i)),
                           Value::text(std::move(steps[i].operation)),
                           Value::text(std::move(steps[i].detail))});
  }
  return result;
}

Result<RowsResult> render_explain(const Database& db, const Statement& select) {
  if (const auto* simple = select.get_if<Statement::SelectSimple>()) {
    ZQ_ASSIGN_OR_RETURN(std::vector<PlanStep> steps, plan_simple(db, *simple));
    return explain_result(std::move(steps));
  }
  if (const auto* join = select.get_if<Statement::SelectJoin>()) {
    ZQ_ASSIGN_OR_RETURN(std::vector<PlanStep> steps, plan_join(db, *join));
    return explain_result(std::move(steps));
  }
  // Reached for any statement kind other than SelectSimple or SelectJoin.
  return fail(DbError::query("EXPLAIN requires a SELECT statement"));
}

}  // namespace zq
