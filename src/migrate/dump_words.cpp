#include "migrate/dump_words.h"

#include "base/unicode.h"

namespace zq {

bool is_dump_word_start(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  return is_alphabetic(cp);
}

char dump_quote_closer(char c) {
  switch (c) {
    case '\'':
    case '"':
    case '`':
      return c;
    case '[':
      return ']';
    default:
      return 0;
  }
}

std::optional<std::string_view> match_keyword(std::string_view text, std::string_view keyword) {
  size_t start = skip_white_space(text);
  std::string_view rest = text.substr(start);
  if (rest.size() < keyword.size()) return std::nullopt;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = rest[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != keyword[i]) return std::nullopt;
  }
  if (rest.size() > keyword.size()) {
    char32_t next;
    decode_utf8(rest, keyword.size(), next);
    if (is_word_continue(next)) return std::nullopt;
  }
  return rest.substr(keyword.size());
}

std::optional<LeadingIdentifier> read_leading_identifier(std::string_view text) {
  const size_t start = skip_white_space(text);
  if (start >= text.size()) return std::nullopt;
  LeadingIdentifier id;
  if (char closer = dump_quote_closer(text[start]); closer != 0) {
    size_t i = start + 1;
    while (true) {
      size_t at = text.find(closer, i);
      if (at == std::string_view::npos) return std::nullopt;  // unterminated
      if (at + 1 < text.size() && text[at + 1] == closer) {
        i = at + 2;
        continue;
      }
      if (at == start + 1) return std::nullopt;  // empty
      id.text.assign(text.substr(start, at + 1 - start));
      id.quoted = true;
      id.end = at + 1;
      return id;
    }
  }
  char32_t cp;
  size_t len = decode_utf8(text, start, cp);
  if (!is_dump_word_start(cp)) return std::nullopt;
  size_t end = start + len;
  while (end < text.size()) {
    len = decode_utf8(text, end, cp);
    if (!is_word_continue(cp)) break;
    end += len;
  }
  id.text.assign(text.substr(start, end - start));
  id.end = end;
  return id;
}

}  // namespace zq
