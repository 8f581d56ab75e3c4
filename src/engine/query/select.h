// The SELECT types: projection and items, aggregate calls, joins, ordering keys, the HAVING
// predicate, and the record shared by the SelectSimple and SelectJoin statements.
//
// These records hold the statement as written; resolving names, qualifiers and aliases is the
// executor's task. The helpers at the bottom (aggregate names, reserved words, aggregate labels)
// are pure text functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/box.h"
#include "engine/query/predicate.h"
#include "engine/query/scalar_expr.h"
#include "storage/value.h"

namespace zq {

// One byte each, in this order.
enum class AggregateKind : uint8_t { Count = 0, Sum = 1, Min = 2, Max = 3, Avg = 4 };

// An aggregate call: COUNT(*) has no column; every other call names one.
struct AggregateCall {
  AggregateKind kind = AggregateKind::Count;
  std::optional<std::string> column;
  bool operator==(const AggregateCall&) const = default;
};

struct SelectItem {
  struct Expr {
    ScalarExpr expr;
    bool operator==(const Expr&) const = default;
  };
  struct Column {
    std::string name;  // a column reference as written
    bool operator==(const Column&) const = default;
  };
  struct Aggregate {
    AggregateCall call;
    bool operator==(const Aggregate&) const = default;
  };

  std::variant<Expr, Column, Aggregate> form;
  std::optional<std::string> alias;

  bool operator==(const SelectItem&) const = default;
};

struct SelectProjection {
  struct All {  // *
    bool operator==(const All&) const = default;
  };
  struct Columns {  // every item a plain column reference without alias
    std::vector<std::string> names;
    bool operator==(const Columns&) const = default;
  };
  struct Items {  // anything else
    std::vector<SelectItem> items;
    bool operator==(const Items&) const = default;
  };

  std::variant<All, Columns, Items> form;
  bool operator==(const SelectProjection&) const = default;
};

enum class JoinKind : uint8_t { Inner, Left };

// JOIN table [alias] ON left_column = right_column. Which side belongs to which relation is the
// executor's decision.
struct JoinClause {
  JoinKind kind = JoinKind::Inner;
  std::string table;
  std::optional<std::string> alias;
  std::string left_column;
  std::string right_column;
  bool operator==(const JoinClause&) const = default;
};

struct OrderKey {
  std::string column;
  bool descending = false;
  bool operator==(const OrderKey&) const = default;
};

// HAVING compares one output column or one aggregate with one literal per term.
struct HavingTarget {
  struct Column {
    std::string name;
    bool operator==(const Column&) const = default;
  };
  struct Aggregate {
    AggregateCall call;
    bool operator==(const Aggregate&) const = default;
  };
  std::variant<Column, Aggregate> form;
  bool operator==(const HavingTarget&) const = default;
};

struct HavingPredicate {
  struct Compare {
    HavingTarget target;
    CompareOp op = CompareOp::Eq;  // Eq, Ne, Lt, Le, Gt or Ge
    Value value;
    bool operator==(const Compare&) const = default;
  };
  struct And {
    Box<HavingPredicate> left;
    Box<HavingPredicate> right;
    bool operator==(const And&) const = default;
  };
  struct Or {
    Box<HavingPredicate> left;
    Box<HavingPredicate> right;
    bool operator==(const Or&) const = default;
  };
  std::variant<Compare, And, Or> node;
  bool operator==(const HavingPredicate&) const = default;
};

// The fields every SELECT has, in clause order.
struct SelectQuery {
  bool distinct = false;
  SelectProjection projection;
  std::string table;  // the FROM table as written
  std::optional<Predicate> predicate;
  std::vector<std::string> group_by;
  std::optional<HavingPredicate> having;
  std::optional<uint64_t> before;
  std::vector<OrderKey> order_by;
  std::optional<uint64_t> limit;
  uint64_t offset = 0;
  bool operator==(const SelectQuery&) const = default;
};

// ---- text helpers ---------------------------------------------------------------------------

// COUNT, SUM, MIN, MAX or AVG, matched ignoring ASCII case.
std::optional<AggregateKind> aggregate_kind_from_name(std::string_view name);

// "count", "sum", "min", "max", "avg".
const char* aggregate_lower_name(AggregateKind kind);

// The result-column label of an aggregate: "count" alone without a column, else "sum(t.price)".
std::string format_aggregate_label(AggregateKind kind, const std::optional<std::string>& column);

// Whether `word` (compared ignoring ASCII case) is one of the 72 words that may not serve as a
// bare alias.
bool is_reserved_keyword(std::string_view word);

// The names of a list of Column items, in order. REQUIRES: every item is a Column.
std::vector<std::string> columns_from_items(std::vector<SelectItem> items);

}  // namespace zq
