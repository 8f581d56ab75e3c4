// Predicate and CompareOp: the row condition of WHERE (SELECT, UPDATE, DELETE), of CHECK
// constraints and of CASE WHEN.
//
// Every leaf compares one column (a reference as written, possibly qualified as t.c) with
// literals; leaves combine with And and Or. There is no column-to-column comparison and no
// arithmetic. The tree owns its children; copies are deep. The executor evaluates it; the
// catalog stores CHECK predicates in their JSON form (predicate_json.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/box.h"
#include "storage/value.h"

namespace zq {

// One byte each, in this order.
enum class CompareOp : uint8_t {
  Eq = 0,
  Ne = 1,
  Lt = 2,
  Le = 3,
  Gt = 4,
  Ge = 5,
  Like = 6,
  NotLike = 7
};

// "Eq", "Ne", ..., "NotLike".
const char* compare_op_name(CompareOp op);

struct Predicate {
  struct Compare {
    std::string column;
    CompareOp op = CompareOp::Eq;
    Value value;
    bool operator==(const Compare&) const = default;
  };
  struct In {
    std::string column;
    std::vector<Value> values;  // at least one, in written order
    bool negated = false;
    bool operator==(const In&) const = default;
  };
  struct Between {
    std::string column;
    Value low;
    Value high;
    bool negated = false;
    bool operator==(const Between&) const = default;
  };
  struct IsNull {
    std::string column;
    bool negated = false;
    bool operator==(const IsNull&) const = default;
  };
  struct And {
    Box<Predicate> left;
    Box<Predicate> right;
    bool operator==(const And&) const = default;
  };
  struct Or {
    Box<Predicate> left;
    Box<Predicate> right;
    bool operator==(const Or&) const = default;
  };

  // The six variants, in their fixed order.
  using Node = std::variant<Compare, In, Between, IsNull, And, Or>;
  Node node;

  bool operator==(const Predicate&) const = default;
};

// The predicate `column = value`, as the grammar builds it from that text.
Predicate make_equality_predicate(std::string column, Value value);

}  // namespace zq
