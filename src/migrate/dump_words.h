// The two small text readers of the SQL dump import: a keyword at the start of a text, and the
// identifier at the start of a text (bare, or quoted with "...", '...', `...` or [...]).
//
// White space is the Unicode White_Space set. Pure functions over the given text; nothing is
// allocated except the identifier's copy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zq {

// When `text`, after leading white space, begins with `keyword` (ASCII upper case; ASCII letters
// of the text compared in any case) and no word character follows it, the text behind the
// keyword (not trimmed); otherwise nothing.
std::optional<std::string_view> match_keyword(std::string_view text, std::string_view keyword);

struct LeadingIdentifier {
  std::string text;  // as written; a quoted one with its quotes and doubled closers
  bool quoted = false;
  size_t end = 0;  // byte offset in the examined (untrimmed) text just behind the identifier
};

// The identifier after leading white space, or nothing when there is none (an unterminated or
// empty quoted identifier included).
std::optional<LeadingIdentifier> read_leading_identifier(std::string_view text);

// Word characters of the dump scanners: a word starts with an ASCII letter, '_' or a Unicode
// alphabetic character.
bool is_dump_word_start(char32_t cp);

// The closing character of a quote opener (' " ` [), or 0 for any other character.
char dump_quote_closer(char c);

// Given the offset just past a quote opener, the offset just past its closing character (a
// doubled closer stays inside the section), or npos when the section is never closed.
size_t skip_quoted_section(std::string_view text, size_t from, char closer);

// Whether `text` with its ASCII letters upper-cased begins with `upper_prefix`.
bool has_upper_prefix(std::string_view text, std::string_view upper_prefix);

// Whether `text` begins with the keywords CREATE, optionally TEMP or TEMPORARY, and TRIGGER.
bool starts_with_create_trigger(std::string_view text);

}  // namespace zq
