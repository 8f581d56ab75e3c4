// Helpers for the executor tests: SELECT texts parsed into the statement records the executor
// stages take, short value constructors, and a readable printing of values and rows so a failed
// comparison shows the data.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "storage/value.h"

namespace zq {

inline void PrintTo(const Value& value, std::ostream* os) {
  *os << format_value_debug(value);
}

namespace testing {

inline Value N() {
  return Value::null();
}
inline Value I(int64_t v) {
  return Value::integer(v);
}
// A decimal from its count of millionths.
inline Value D(i128 millionths) {
  return Value::decimal(millionths);
}
inline Value T(std::string s) {
  return Value::text(std::move(s));
}
inline Value B(std::vector<uint8_t> bytes) {
  return Value::blob(std::move(bytes));
}

// The SELECT record of `sql`, a one-table or joined SELECT; throws when it does not parse.
inline SelectQuery parse_select(std::string_view sql) {
  auto statement = parse_statement(sql);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  if (const auto* simple = statement->get_if<Statement::SelectSimple>()) return *simple;
  if (const auto* join = statement->get_if<Statement::SelectJoin>()) return *join;
  throw std::runtime_error("not a SELECT: " + std::string(sql));
}

// The expression of "SELECT <text> FROM t"; a bare column comes back as a column expression.
inline ScalarExpr parse_scalar(std::string_view text) {
  SelectQuery select = parse_select("SELECT " + std::string(text) + " FROM t");
  if (auto* columns = std::get_if<SelectProjection::Columns>(&select.projection.form)) {
    return ScalarExpr{ScalarExpr::Column{columns->names.at(0)}};
  }
  auto& items = std::get<SelectProjection::Items>(select.projection.form).items;
  return std::get<SelectItem::Expr>(items.at(0).form).expr;
}

}  // namespace testing
}  // namespace zq
