/*
 * Works out which columns of each relation a SELECT must decode. ColumnMarks keeps one byte mask
 * per relation and takes every column name the statement uses, walking predicate, scalar,
 * aggregate and HAVING trees recursively. Each entry point builds a ColumnMarks, feeds it the
 * names through mark_select, mark_clauses or the caller's labels, and then calls take once. Once
 * the projection is `*` or any name matches no column, complete_ is false and take empties every
 * mask, so every column is read. take moves the masks out, so it must be the last call on an
 * instance.
 */
#include "db/select/read_columns.h"

#include <algorithm>
#include <variant>

#include "db/eval/predicate_eval.h"

namespace zq {
namespace {

// Marks, in each relation, the columns each name matches; `complete` drops to false at the
// first name that matches no column of any relation.
class ColumnMarks {
 public:
  explicit ColumnMarks(std::span<const std::vector<std::string>> relations)
      : relations_(relations) {
    // One zeroed mask per relation, sized to its column list, so marks_[r][i] refers to
    // relations_[r][i].
    for (const std::vector<std::string>& columns : relations) marks_.emplace_back(columns.size());
  }

  void name(const std::string& name) {
    // Once incomplete, take empties every mask anyway, so further names are not looked up.
    if (!complete_) return;
    bool matched = false;
    for (size_t r = 0; r < relations_.size(); ++r) {
      // A name may match columns in several relations, or several columns of one; every index
      // find_column_matches yields is marked.
      for (const size_t i : find_column_matches(relations_[r], name)) {
        marks_[r][i] = 1;
        matched = true;
      }
    }
    // A name that matches nothing in any relation (an alias in ORDER BY, say) makes every relation
    // read whole.
    if (!matched) complete_ = false;
  }
  void every_column() { complete_ = false; }

  void predicate(const Predicate& p) {
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          // And and Or recurse into both sides; every other predicate node is taken as naming one
          // column through its `column` field.
          if constexpr (std::is_same_v<Node, Predicate::And> ||
                        std::is_same_v<Node, Predicate::Or>) {
            predicate(*node.left);
            predicate(*node.right);
          } else {
            name(node.column);
          }
        },
        p.node);
  }

  void scalar(const ScalarExpr& e) {
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          // Functions and CASE branches are walked down to their column references; any other node
          // kind marks nothing.
          if constexpr (std::is_same_v<Node, ScalarExpr::Column>) {
            name(node.name);
          } else if constexpr (std::is_same_v<Node, ScalarExpr::Function>) {
            for (const ScalarExpr& arg : node.args) scalar(arg);
          } else if constexpr (std::is_same_v<Node, ScalarExpr::Case>) {
            for (const CaseBranch& branch : node.branches) {
              predicate(branch.condition);
              scalar(*branch.result);
            }
            if (node.else_result) scalar(**node.else_result);
          }
        },
        e.node);
  }

  void aggregate(const AggregateCall& call) {
    // A call without a column marks nothing.
    if (call.column) name(*call.column);
  }

  void having(const HavingPredicate& h) {
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          // A comparison marks its column or its aggregate's column; every other node is walked as
          // two HAVING subtrees.
          if constexpr (std::is_same_v<Node, HavingPredicate::Compare>) {
            std::visit(
                [&](const auto& target) {
                  using Target = std::decay_t<decltype(target)>;
                  if constexpr (std::is_same_v<Target, HavingTarget::Column>) {
                    name(target.name);
                  } else {
                    aggregate(target.call);
                  }
                },
                node.target.form);
          } else {
            having(*node.left);
            having(*node.right);
          }
        },
        h.node);
  }

  // One mask per relation, empty where every column is read.
  std::vector<std::vector<uint8_t>> take() {
    for (std::vector<uint8_t>& marks : marks_) {
      // Both cases mean "read everything": for columns {a, b}, marks {1, 1} become an empty mask.
      // A relation with no columns also ends empty, since all_of is true on an empty range.
      if (!complete_ || std::all_of(marks.begin(), marks.end(), [](uint8_t m) { return m; })) {
        marks.clear();
      }
    }
    // The masks are moved out; the instance holds nothing usable afterwards.
    return std::move(marks_);
  }

 private:
  std::span<const std::vector<std::string>> relations_;
  std::vector<std::vector<uint8_t>> marks_;
  bool complete_ = true;
};

// Marks every name the SELECT's clauses other than its projection use.
void mark_clauses(ColumnMarks& marks, const SelectQuery& select) {
  if (select.predicate) marks.predicate(*select.predicate);
  for (const std::string& n : select.group_by) marks.name(n);
  if (select.having) marks.having(*select.having);
  for (const OrderKey& key : select.order_by) marks.name(key.column);
}

// Marks every name the SELECT's own clauses use.
void mark_select(ColumnMarks& marks, const SelectQuery& select) {
  std::visit(
      [&](const auto& form) {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, SelectProjection::All>) {
          marks.every_column();
        } else if constexpr (std::is_same_v<Form, SelectProjection::Columns>) {
          for (const std::string& n : form.names) marks.name(n);
        } else {
          for (const SelectItem& item : form.items) {
            std::visit(
                [&](const auto& f) {
                  using F = std::decay_t<decltype(f)>;
                  if constexpr (std::is_same_v<F, SelectItem::Expr>) {
                    marks.scalar(f.expr);
                  } else if constexpr (std::is_same_v<F, SelectItem::Column>) {
                    marks.name(f.name);
                  } else {
                    marks.aggregate(f.call);
                  }
                },
                item.form);
          }
        }
      },
      select.projection.form);
  // Marking is order-independent: a mask only gains bits, and once complete_ is false the result
  // is "read all" whatever follows.
  mark_clauses(marks, select);
}

}  // namespace

std::vector<uint8_t> columns_read_by_select(std::span<const std::string> columns,
                                            const SelectQuery& select) {
  // `*` reads everything, so this returns before the column list is copied.
  if (std::holds_alternative<SelectProjection::All>(select.projection.form)) return {};
  // ColumnMarks takes a list of relations, so the one table becomes a one-element list and front()
  // of take is its mask.
  const std::vector<std::vector<std::string>> relations = {
      std::vector<std::string>(columns.begin(), columns.end())};
  ColumnMarks marks(relations);
  mark_select(marks, select);
  return std::move(marks.take().front());
}

std::vector<uint8_t> columns_read_for_labels(std::span<const std::string> columns,
                                             const SelectQuery& select,
                                             std::span<const std::string> labels_read) {
  // DISTINCT, grouping, HAVING or computed items make each result row depend on every projected
  // column, so only the full marking is correct.
  if (select.distinct || !select.group_by.empty() || select.having ||
      std::holds_alternative<SelectProjection::Items>(select.projection.form)) {
    return columns_read_by_select(columns, select);
  }
  const std::vector<std::vector<std::string>> relations = {
      std::vector<std::string>(columns.begin(), columns.end())};
  ColumnMarks marks(relations);
  // The caller's labels stand in for the projection. For example, with columns {a, b, c}, SELECT *
  // WHERE b > 1 and labels {a}, the mask is {1, 1, 0}.
  for (const std::string& label : labels_read) marks.name(label);
  mark_clauses(marks, select);
  return std::move(marks.take().front());
}

std::vector<std::vector<uint8_t>> columns_read_by_join(
    std::span<const std::vector<std::string>> relations, const SelectQuery& select,
    std::span<const JoinClause> joins) {
  ColumnMarks marks(relations);
  mark_select(marks, select);
  for (const JoinClause& join : joins) {
    // Each join column is marked in whichever relations it matches, and it clears complete_ like
    // any other name when it matches none.
    marks.name(join.left_column);
    marks.name(join.right_column);
  }
  return marks.take();
}

}  // namespace zq
