// JsonError: what the JSON reader and the typed readers built on it report.
//
// An error is a message ("expected `:`", "missing field `clock`") and, when known, the place in
// the text where reading stopped: a 1-based line and the number of bytes of that line consumed up
// to and including the offending byte (0 when the text ends right after a line feed). Line 0 means
// the position is unknown or deliberately left out. This file owns only the error value and its
// conversions; the messages themselves live next to the code that raises them.
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "base/error.h"

namespace zq {

struct JsonPosition {
  uint64_t line = 0;  // 1-based; 0 = no position
  uint64_t column = 0;

  bool known() const { return line != 0; }
  bool operator==(const JsonPosition&) const = default;
};

struct JsonError {
  std::string message;
  uint64_t line = 0;  // 0 = no position
  uint64_t column = 0;

  JsonError() = default;
  JsonError(std::string msg, JsonPosition at)
      : message(std::move(msg)), line(at.line), column(at.column) {}

  bool has_position() const { return line != 0; }
  JsonPosition position() const { return {line, column}; }
  // The same message without its position.
  JsonError without_position() const { return JsonError(message, JsonPosition{}); }

  // "message at line L column C", or the bare message when the position is unknown.
  std::string to_string() const;
  // A Manifest error carrying the message and position ("manifest error: {} at line {} column {}").
  DbError to_db_error() const;

  bool operator==(const JsonError&) const = default;
};

template <typename T>
using JsonResult = tl::expected<T, JsonError>;

inline tl::unexpected<JsonError> json_fail(JsonError error) {
  return tl::unexpected<JsonError>(std::move(error));
}

}  // namespace zq

// Propagates the JsonError of a JsonResult expression out of the enclosing function.
#define ZQ_JSON_TRY(expr)                                                       \
  do {                                                                          \
    auto zq_json_try_ = (expr);                                                 \
    if (!zq_json_try_) return ::zq::json_fail(std::move(zq_json_try_).error()); \
  } while (0)

// Evaluates a JsonResult<T> expression; on success moves its value into `lhs`, else returns its
// error.
#define ZQ_JSON_ASSIGN_OR_RETURN(lhs, expr) \
  ZQ_JSON_ASSIGN_OR_RETURN_IMPL(ZQ_CONCAT(zq_json_assign_, __LINE__), lhs, expr)
#define ZQ_JSON_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)       \
  auto tmp = (expr);                                        \
  if (!tmp) return ::zq::json_fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
