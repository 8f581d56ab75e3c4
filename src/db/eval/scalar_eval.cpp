/*
 * Evaluates the scalar expressions of SELECT items on one row and builds their display labels.
 * Evaluator keeps spans over the column names and row values and picks an eval_node overload by
 * the expression's variant. Columns resolve through resolve_column, CASE conditions go through
 * eval_predicate, and functions go through small helpers that refuse a wrong operand type with a
 * Schema error naming the type found. scalar_expr_label walks the same tree without a row to build
 * the text.
 */
#include "db/eval/scalar_eval.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/case_mapping.h"
#include "base/fault.h"
#include "base/unicode.h"
#include "db/eval/predicate_eval.h"

namespace zq {
namespace {

const char* type_name(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Int:
      return "int";
    case ValueKind::Decimal:
      return "decimal";
    case ValueKind::Text:
      return "text";
    case ValueKind::Blob:
      return "blob";
  }
  return "null";
}

const char* lower_function_name(ScalarFunction function) {
  // Indexed by the enumerator's numeric value, so this list must follow ScalarFunction's
  // declaration order.
  static constexpr const char* kNames[] = {"lower", "upper",    "trim",  "length",
                                           "abs",   "coalesce", "nullif"};
  return kNames[static_cast<size_t>(function)];
}

DbError refusal(const char* what, const char* expects, const Value& found) {
  // Builds messages such as "LENGTH expects text or blob, found int".
  return DbError::schema(std::string(what) + " expects " + expects + ", found " + type_name(found));
}

// LOWER, UPPER and TRIM: a Text argument; Null passes through.
Result<Value> apply_text_function(ScalarFunction function, Value arg) {
  // The argument is taken by value so TRIM can cut its text in place and return it without copying
  // again.
  if (arg.is_null()) return arg;
  if (!arg.is_text()) return fail(refusal("text function", "text", arg));
  std::string& text = arg.mutable_text();
  switch (function) {
    case ScalarFunction::Lower:
      return Value::text(to_lower_full(text));
    case ScalarFunction::Upper:
      return Value::text(to_upper_full(text));
    // Reached for TRIM. The kept view points into text, so its offset comes from pointer
    // subtraction. The tail is erased first so start still holds. For "  ab ": start = 2 and
    // kept.size() = 2; erase(4) leaves "  ab", and erase(0, 2) leaves "ab".
    default: {
      const std::string_view kept = trim_white_space(text);
      const size_t start = static_cast<size_t>(kept.data() - text.data());
      text.erase(start + kept.size());
      text.erase(0, start);
      return arg;
    }
  }
}

Result<Value> apply_length(const Value& arg) {
  switch (arg.kind()) {
    case ValueKind::Null:
      return Value::null();
    case ValueKind::Text:
      // Text length counts code points and blob length counts bytes, so a two-byte character adds
      // 1 to a text's LENGTH but 2 to a blob's.
      return Value::integer(static_cast<int64_t>(count_chars(arg.as_text())));
    case ValueKind::Blob:
      return Value::integer(static_cast<int64_t>(arg.as_blob().size()));
    default:
      return fail(refusal("LENGTH", "text or blob", arg));
  }
}

Result<Value> apply_abs(const Value& arg) {
  switch (arg.kind()) {
    case ValueKind::Null:
      return Value::null();
    case ValueKind::Int: {
      const int64_t v = arg.as_int();
      // The most negative i64 has no positive counterpart, so its negation would overflow.
      if (v == std::numeric_limits<int64_t>::min()) {
        return fail(DbError::schema("ABS overflowed i64"));
      }
      return Value::integer(v < 0 ? -v : v);
    }
    case ValueKind::Decimal: {
      const i128 v = arg.as_decimal();
      if (v == kI128Min) return fail(DbError::schema("ABS overflowed decimal"));
      return Value::decimal(v < 0 ? -v : v);
    }
    default:
      return fail(refusal("ABS", "a numeric value", arg));
  }
}

// Borrows the names and row through spans and owns neither; it must not outlive the row it reads.
class Evaluator {
 public:
  Evaluator(std::span<const std::string> column_names, std::span<const Value> values)
      : names_(column_names), values_(values) {}

  Result<Value> eval(const ScalarExpr& expr) const {
    return std::visit([this](const auto& node) { return eval_node(node); }, expr.node);
  }

 private:
  Result<Value> eval_node(const ScalarExpr::Column& column) const {
    ZQ_ASSIGN_OR_RETURN(const size_t index, resolve_column(names_, column.name));
    ZQ_INVARIANT(index < values_.size(), "row is shorter than its column list");
    // Returns a copy of the row's value; the row itself is never changed.
    return values_[index];
  }

  Result<Value> eval_node(const ScalarExpr::Literal& literal) const { return literal.value; }

  Result<Value> eval_node(const ScalarExpr::Case& node) const {
    // Takes the first branch whose condition is True. False and Unknown both move on, and an error
    // in a condition stops the whole CASE. With no ELSE the result is NULL.
    for (const CaseBranch& branch : node.branches) {
      ZQ_ASSIGN_OR_RETURN(const Truth taken, eval_predicate(branch.condition, names_, values_));
      if (taken == Truth::True) return eval(*branch.result);
    }
    if (node.else_result) return eval(**node.else_result);
    return Value::null();
  }

  Result<Value> eval_node(const ScalarExpr::Function& call) const {
    const std::vector<ScalarExpr>& args = call.args;
    // COALESCE takes any number of arguments and stops at the first non-NULL one, so it runs
    // before the fixed-count path, which evaluates every argument first.
    if (call.function == ScalarFunction::Coalesce) {
      ZQ_INVARIANT(!args.empty(), "COALESCE takes at least one argument");
      for (const ScalarExpr& arg : args) {
        ZQ_ASSIGN_OR_RETURN(Value v, eval(arg));
        if (!v.is_null()) return v;
      }
      return Value::null();
    }
    // NULLIF takes two arguments and every other function one; v[1] stays default-built when it is
    // unused.
    const size_t expected = call.function == ScalarFunction::Nullif ? 2 : 1;
    ZQ_INVARIANT(args.size() == expected, "scalar function argument count");
    std::array<Value, 2> v;
    for (size_t i = 0; i < expected; ++i) {
      ZQ_ASSIGN_OR_RETURN(v[i], eval(args[i]));
    }
    switch (call.function) {
      case ScalarFunction::Lower:
      case ScalarFunction::Upper:
      case ScalarFunction::Trim:
        return apply_text_function(call.function, std::move(v[0]));
      case ScalarFunction::Length:
        return apply_length(v[0]);
      case ScalarFunction::Abs:
        return apply_abs(v[0]);
      case ScalarFunction::Nullif:
        // Uses SQL equality, so NULLIF(2, 2.0) is NULL even though the two values differ in
        // variant.
        if (sql::values_equal(v[0], v[1])) return Value::null();
        return std::move(v[0]);
      case ScalarFunction::Coalesce:
        // Unreachable, since COALESCE has already returned above.
        break;
    }
    return Value::null();
  }

  std::span<const std::string> names_;
  std::span<const Value> values_;
};

}  // namespace

Result<Value> eval_scalar_expr(const ScalarExpr& expr, std::span<const std::string> column_names,
                               std::span<const Value> values) {
  return Evaluator(column_names, values).eval(expr);
}

std::string scalar_expr_label(const ScalarExpr& expr) {
  // A column labels as written and a literal through format_value; function arguments are joined
  // by commas with no spaces.
  if (const auto* column = std::get_if<ScalarExpr::Column>(&expr.node)) return column->name;
  if (const auto* literal = std::get_if<ScalarExpr::Literal>(&expr.node)) {
    return format_value(literal->value);
  }
  if (std::holds_alternative<ScalarExpr::Case>(expr.node)) return "case";
  // After the three checks above, Function is the only alternative left.
  const auto& call = std::get<ScalarExpr::Function>(expr.node);
  std::string label = lower_function_name(call.function);
  label += '(';
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) label += ',';
    label += scalar_expr_label(call.args[i]);
  }
  label += ')';
  return label;
}

}  // namespace zq
