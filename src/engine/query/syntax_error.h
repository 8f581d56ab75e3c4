// Positioned syntax errors: the one format in which the SQL front end reports every syntax
// error. The message is followed by the line and column (counted in characters), the offending
// source line and a caret under the offending character:
//
//   expected `from`, found Comma (line 1, column 9)
//     SELECT *, a FROM t
//             ^
//
// Only the line feed separates lines; a carriage return before it stays in the shown line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zq {

// The positioned error text. `position` counts characters from 0; a position beyond the text
// is lowered to the end of the text (one past the last character), which is a valid position.
std::string syntax_error_at(std::string_view sql, uint64_t position, std::string_view message);

// A Query error whose text is syntax_error_at(sql, position, message).
DbError positioned_error(std::string_view sql, uint64_t position, std::string_view message);

}  // namespace zq
