// Scalar expressions of SELECT items: evaluation of a ScalarExpr on one row of the relation
// being projected, and the expression's display text, which labels the result column of an
// item without an alias.
//
// Values keep their variant through every form: nothing is coerced. CASE tries its branches in
// order with the three-valued predicate evaluation and COALESCE stops at its first non-NULL
// argument, so a branch or argument never reached raises no error; every other function
// evaluates all its arguments first. Evaluation reads the row in place and never changes it;
// only results are copied.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "engine/query/scalar_expr.h"
#include "storage/value.h"

namespace zq {

// The expression's value on one row. Column errors come from column resolution ("no column
// `{}`", "ambiguous column `{}`"); type refusals and ABS overflow are Schema errors.
// REQUIRES: `values` has a value for every column name; the argument counts and nesting depth
// the parser guarantees.
Result<Value> eval_scalar_expr(const ScalarExpr& expr, std::span<const std::string> column_names,
                               std::span<const Value> values);

// The display text: a column as written, a literal's display text, "case", or the function's
// lower-case name with the argument labels joined by "," in parentheses ("upper(trim(name))").
std::string scalar_expr_label(const ScalarExpr& expr);

}  // namespace zq
