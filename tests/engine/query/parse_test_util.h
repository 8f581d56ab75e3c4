// Helpers for the SQL front-end tests: parse-or-fail wrappers and compact one-line renderings
// of predicates and scalar expressions, so that table-driven cases can state a whole tree as
// one string.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "engine/query/parser.h"
#include "engine/query/syntax_error.h"

namespace zq::test {

// Parses `sql`, failing the test (and returning a Begin) when it does not parse.
inline Statement parse_ok(std::string_view sql) {
  auto r = parse_statement(sql);
  EXPECT_TRUE(r.has_value()) << sql << "\n" << (r ? "" : r.error().text());
  if (!r) return Statement{Statement::Begin{}};
  return std::move(*r);
}

// The text of the Query error of parsing `sql` ("" and a test failure when it parses).
inline std::string parse_error(std::string_view sql) {
  auto r = parse_statement(sql);
  EXPECT_FALSE(r.has_value()) << sql;
  if (r) return "";
  EXPECT_EQ(r.error().kind(), ErrorKind::Query) << sql;
  return r.error().text();
}

// A statement that must fail with `message` at character `position`.
struct SyntaxErrorCase {
  std::string sql;
  uint64_t position;
  std::string message;
};

inline void expect_syntax_errors(std::span<const SyntaxErrorCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.sql), syntax_error_at(c.sql, c.position, c.message)) << c.sql;
  }
}

inline std::string describe(const Predicate& p);

inline std::string describe_values(const std::vector<Value>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + format_value_debug(values[i]);
  return out + "]";
}

// Compare: `a Eq Int(1)`; In: `a In [..]`, `a NotIn [..]`; Between: `a Between Int(1)..Int(2)`;
// IsNull: `a IsNull` / `a IsNotNull`; And/Or: `And(p, q)`.
inline std::string describe(const Predicate& p) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Predicate::Compare>) {
          return n.column + " " + compare_op_name(n.op) + " " + format_value_debug(n.value);
        } else if constexpr (std::is_same_v<T, Predicate::In>) {
          return n.column + (n.negated ? " NotIn " : " In ") + describe_values(n.values);
        } else if constexpr (std::is_same_v<T, Predicate::Between>) {
          return n.column + (n.negated ? " NotBetween " : " Between ") + format_value_debug(n.low) +
                 ".." + format_value_debug(n.high);
        } else if constexpr (std::is_same_v<T, Predicate::IsNull>) {
          return n.column + (n.negated ? " IsNotNull" : " IsNull");
        } else if constexpr (std::is_same_v<T, Predicate::And>) {
          return "And(" + describe(*n.left) + ", " + describe(*n.right) + ")";
        } else {
          return "Or(" + describe(*n.left) + ", " + describe(*n.right) + ")";
        }
      },
      p.node);
}

// Column: `a`; Literal: `Int(1)`; Function: `LOWER(a)`; Case: `Case(When(p) -> e, Else e)`.
inline std::string describe(const ScalarExpr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ScalarExpr::Column>) {
          return n.name;
        } else if constexpr (std::is_same_v<T, ScalarExpr::Literal>) {
          return format_value_debug(n.value);
        } else if constexpr (std::is_same_v<T, ScalarExpr::Function>) {
          std::string out = std::string(scalar_function_name(n.function)) + "(";
          for (size_t i = 0; i < n.args.size(); ++i) out += (i ? ", " : "") + describe(n.args[i]);
          return out + ")";
        } else {
          std::string out = "Case(";
          for (const auto& b : n.branches) {
            out += "When(" + describe(b.condition) + ") -> " + describe(*b.result) + ", ";
          }
          if (n.else_result) out += "Else " + describe(**n.else_result) + ", ";
          out.resize(out.size() - 2);
          return out + ")";
        }
      },
      e.node);
}

// `n` copies of `piece` joined by `sep`.
inline std::string repeat_join(std::string_view piece, size_t n, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += piece;
  }
  return out;
}

}  // namespace zq::test
