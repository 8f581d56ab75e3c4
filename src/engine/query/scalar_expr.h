// ScalarExpr: what a SELECT item computes: a literal, a column, a CASE expression or a call of
// one of seven functions.
//
// The parser guarantees each function's argument count and at most 64 levels of nesting below
// a SELECT item; evaluation relies on both. Parentheses never group a scalar expression and
// there is no arithmetic. The tree owns its children; copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/box.h"
#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq {

inline constexpr uint64_t kMaxScalarDepth = 64;

// One byte each, in this order.
enum class ScalarFunction : uint8_t {
  Lower = 0,     // LOWER, exactly 1 argument
  Upper = 1,     // UPPER, exactly 1
  Trim = 2,      // TRIM, exactly 1
  Length = 3,    // LENGTH, exactly 1
  Abs = 4,       // ABS, exactly 1
  Coalesce = 5,  // COALESCE, 1 or more
  Nullif = 6,    // NULLIF, exactly 2
};

// The SQL name in upper case: "LOWER", ..., "NULLIF".
const char* scalar_function_name(ScalarFunction function);

struct ScalarExpr;

struct CaseBranch {
  Predicate condition;
  Box<ScalarExpr> result;
  bool operator==(const CaseBranch&) const = default;
};

struct ScalarExpr {
  struct Column {
    std::string name;  // a column reference as written
    bool operator==(const Column&) const = default;
  };
  struct Literal {
    Value value;
    bool operator==(const Literal&) const = default;
  };
  struct Function {
    ScalarFunction function = ScalarFunction::Lower;
    std::vector<ScalarExpr> args;
    bool operator==(const Function&) const = default;
  };
  struct Case {
    std::vector<CaseBranch> branches;  // at least one
    std::optional<Box<ScalarExpr>> else_result;
    bool operator==(const Case&) const = default;
  };

  // The four variants, in their fixed order.
  using Node = std::variant<Column, Literal, Function, Case>;
  Node node;

  bool operator==(const ScalarExpr&) const = default;
};

}  // namespace zq
