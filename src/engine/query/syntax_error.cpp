#include "engine/query/syntax_error.h"

#include "base/unicode.h"

namespace zq {

std::string syntax_error_at(std::string_view sql, uint64_t position, std::string_view message) {
  // One walk over the characters: remember where the current line starts (in characters and
  // bytes), count line feeds before the position, then find the line's end.
  uint64_t chars = 0;
  uint64_t line_feeds = 0;
  uint64_t line_start_char = 0;
  size_t line_start_byte = 0;
  size_t i = 0;
  char32_t cp;
  while (i < sql.size() && chars < position) {
    size_t len = decode_utf8(sql, i, cp);
    i += len;
    ++chars;
    if (cp == '\n') {
      ++line_feeds;
      line_start_char = chars;
      line_start_byte = i;
    }
  }
  // `chars` is now the position, lowered to the number of characters if it lay beyond them.
  size_t line_end_byte = sql.find('\n', i);
  if (line_end_byte == std::string_view::npos) line_end_byte = sql.size();
  uint64_t column = chars - line_start_char + 1;

  std::string out;
  out.reserve(message.size() + 2 * (line_end_byte - line_start_byte) + 48);
  out.append(message);
  out += " (line ";
  out += std::to_string(line_feeds + 1);
  out += ", column ";
  out += std::to_string(column);
  out += ")\n  ";
  out.append(sql.substr(line_start_byte, line_end_byte - line_start_byte));
  out += "\n  ";
  out.append(column - 1, ' ');
  out += '^';
  return out;
}

DbError positioned_error(std::string_view sql, uint64_t position, std::string_view message) {
  return DbError::query(syntax_error_at(sql, position, message));
}

}  // namespace zq
