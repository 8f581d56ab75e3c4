/*
 * Scanning helpers shared by the dump scanners. Quote handling is done by dump_quote_closer and
 * skip_quoted_section, and keyword tests build on has_upper_prefix and match_keyword.
 * read_leading_identifier combines both to read a name either bare or quoted.
 */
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

// Example: for 'it''s', starting just past the opener, the first ' found is followed by another,
// so the search resumes behind both; the final ' gives the offset one past it.
size_t skip_quoted_section(std::string_view text, size_t from, char closer) {
  while (true) {
    size_t at = text.find(closer, from);
    if (at == std::string_view::npos) return std::string_view::npos;
    if (at + 1 < text.size() && text[at + 1] == closer) {
      from = at + 2;
      continue;
    }
    return at + 1;
  }
}

// Only the text's lower-case ASCII letters are raised, so upper_prefix must be written in upper
// case for its letters to match.
bool has_upper_prefix(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (size_t i = 0; i < upper_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper_prefix[i]) return false;
  }
  return true;
}

bool starts_with_create_trigger(std::string_view text) {
  auto rest = match_keyword(text, "CREATE");
  if (!rest) return false;
  if (auto after = match_keyword(*rest, "TEMPORARY")) {
    rest = after;
  } else if (auto after_temp = match_keyword(*rest, "TEMP")) {
    rest = after_temp;
  }
  return match_keyword(*rest, "TRIGGER").has_value();
}

std::optional<std::string_view> match_keyword(std::string_view text, std::string_view keyword) {
  size_t start = skip_white_space(text);
  std::string_view rest = text.substr(start);
  if (!has_upper_prefix(rest, keyword)) return std::nullopt;
  // The keyword must end at a word boundary, so CREATE does not match CREATED; at the very end of
  // the text it does match.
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
    size_t end = skip_quoted_section(text, start + 1, closer);
    if (end == std::string_view::npos) return std::nullopt;  // unterminated
    // A closer right behind the opener, as in "" or [], is an empty name.
    if (end == start + 2) return std::nullopt;               // empty
    id.text.assign(text.substr(start, end - start));
    id.quoted = true;
    id.end = end;
    return id;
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
