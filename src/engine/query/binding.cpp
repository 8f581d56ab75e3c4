/*
 * Inlines bound parameter values into SQL text as literals. A byte scanner stops only at quote
 * openers and '?'. It skips quoted runs (single, double, backtick and bracket quoting, with
 * doubled closers kept inside) so a '?' inside them is no placeholder. count_placeholders and
 * placeholder_offsets walk the text with the same scan. bind_parameters copies the text and
 * replaces each placeholder in order with a literal, adding spaces where the literal would fuse
 * with a neighbour. literal_token gives the same value as a parser token.
 */
#include "engine/query/binding.h"

#include <array>
#include <charconv>
#include <cstring>

#include "base/fault.h"
#include "base/unicode.h"

namespace zq {

namespace {

// Bytes that end a plain run outside quotes: the four openers and the placeholder. All are
// ASCII, so a byte-wise scan never splits a UTF-8 sequence.
constexpr std::array<bool, 256> kSpecial = [] {
  // A 256-entry table indexed by byte value, so each byte is tested with one lookup.
  std::array<bool, 256> t{};
  for (unsigned char c : {'\'', '"', '`', '[', '?'}) t[c] = true;
  return t;
}();

char closer_of(char opener) {
  // Only a bracket closes with a different character; each quote closes with itself.
  return opener == '[' ? ']' : opener;
}

size_t find_special(std::string_view sql, size_t from) {
  while (from < sql.size() && !kSpecial[static_cast<unsigned char>(sql[from])]) ++from;
  return from;
}

// Given the index just past an opener, returns the index just past the run's closing character
// (doubled closers stay inside), or sql.size() when the run is never closed.
size_t skip_quoted_run(std::string_view sql, size_t from, char closer) {
  while (true) {
    size_t at = sql.find(closer, from);
    if (at == std::string_view::npos) return sql.size();
    // A doubled closer stays inside: in "'it''s' x" the search from 1 finds the quote at 3, sees
    // another at 4, resumes at 5, and returns 7.
    if (at + 1 < sql.size() && sql[at + 1] == closer) {
      from = at + 2;
      continue;
    }
    return at + 1;
  }
}

// A character that would run into a bound literal standing right after it.
bool joins_literal_after(char32_t cp) {
  // A space stops fusing: binding 'b' to "'a'?" gives "'a' 'b'" rather than "'a''b'", which would
  // read as one string.
  return is_word_continue(cp) || cp == '\'' || cp == '"' || cp == '`' || cp == ']' || cp == '.';
}

// A character that would run into a bound literal standing right before it.
bool joins_literal_before(char32_t cp) {
  // With 5 bound, "?x" becomes "5 x" rather than "5x".
  return is_word_continue(cp) || cp == '\'' || cp == '"' || cp == '`' || cp == '[' || cp == '.';
}

// The last character of `text` (ASCII fast path; an ill-formed tail counts as U+FFFD).
char32_t last_char(std::string_view text) {
  // The caller guarantees `text` is not empty.
  auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return last;
  size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes to the possible start of the last sequence.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  char32_t cp;
  size_t len = decode_utf8(text, start, cp);
  // The tail counts as one character only when the decoded sequence ends exactly at the end of the
  // text.
  return start + len == text.size() ? cp : kReplacementChar;
}

// Each quote is doubled, so the text it's becomes 'it''s'.
void append_text_literal(std::string& out, const std::string& text) {
  out += '\'';
  size_t from = 0;
  while (true) {
    size_t quote = text.find('\'', from);
    if (quote == std::string::npos) {
      out.append(text, from, std::string::npos);
      break;
    }
    // Copies up to and including the quote, then adds its double.
    out.append(text, from, quote + 1 - from);
    out += '\'';
    from = quote + 1;
  }
  out += '\'';
}

}  // namespace

uint64_t count_placeholders(std::string_view sql) {
  uint64_t count = 0;
  size_t i = find_special(sql, 0);
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '?') {
      ++count;
      ++i;
    } else {
      i = skip_quoted_run(sql, i + 1, closer_of(c));
    }
    i = find_special(sql, i);
  }
  return count;
}

std::vector<size_t> placeholder_offsets(std::string_view sql) {
  std::vector<size_t> offsets;
  size_t i = find_special(sql, 0);
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '?') {
      offsets.push_back(i);
      ++i;
    } else {
      i = skip_quoted_run(sql, i + 1, closer_of(c));
    }
    i = find_special(sql, i);
  }
  return offsets;
}

Result<std::string> bind_parameters(std::string_view sql, std::span<const Value> parameters) {
  std::string out;
  // A starting size only; the string grows as literals need.
  out.reserve(sql.size() + 4 * parameters.size());
  uint64_t placeholders = 0;
  size_t i = 0;
  while (i < sql.size()) {
    size_t run_end = find_special(sql, i);
    out.append(sql.substr(i, run_end - i));
    i = run_end;
    if (i >= sql.size()) break;
    char c = sql[i];
    if (c != '?') {
      // An unclosed run is copied to the end, and the scan ends there.
      size_t end = skip_quoted_run(sql, i + 1, closer_of(c));
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    ++placeholders;
    // Detected at the first surplus placeholder: with two parameters, the third '?' fails.
    if (placeholders > parameters.size()) {
      return fail(DbError::schema("parameter ? number " + std::to_string(placeholders) +
                                  " has no bound value (" + std::to_string(parameters.size()) +
                                  " provided)"));
    }
    const Value& value = parameters[placeholders - 1];
    // Blobs are refused before any text is added for them.
    if (value.is_blob()) {
      return fail(DbError::schema("blob parameters are not supported in SQL parameter binding"));
    }
    // Looks at the output so far, which already holds any earlier literal.
    if (!out.empty() && joins_literal_after(last_char(out))) out += ' ';
    switch (value.kind()) {
      case ValueKind::Null:
        out += "NULL";
        break;
      case ValueKind::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof(buf), value.as_int());
        out.append(buf, r.ptr);
        break;
      }
      case ValueKind::Decimal:
        append_decimal(out, value.as_decimal());
        break;
      case ValueKind::Text:
        append_text_literal(out, value.as_text());
        break;
      case ValueKind::Blob:
        break;  // refused above
    }
    // Steps past the '?' before looking at the character after it.
    ++i;
    if (i < sql.size()) {
      char32_t next;
      // The next character is decoded from the source text, because that is what will follow the
      // literal.
      decode_utf8(sql, i, next);
      if (joins_literal_before(next)) out += ' ';
    }
  }
  // Surplus parameters are reported only after the whole text has been scanned.
  if (parameters.size() > placeholders) {
    return fail(DbError::schema(std::to_string(parameters.size()) +
                                " parameters provided but the statement has " +
                                std::to_string(placeholders) + " placeholder(s)"));
  }
  return out;
}

Token literal_token(const Value& value) {
  Token token;
  switch (value.kind()) {
    // NULL becomes a word token, as the keyword would when written in SQL text.
    case ValueKind::Null:
      token.kind = TokenKind::Word;
      token.text = "NULL";
      break;
    case ValueKind::Int:
      token.kind = TokenKind::Int;
      token.integer = value.as_int();
      break;
    case ValueKind::Decimal:
      token.kind = TokenKind::Dec;
      token.millionths = value.as_decimal();
      break;
    case ValueKind::Text:
      token.kind = TokenKind::Str;
      token.text = value.as_text();
      break;
    case ValueKind::Blob:
      // Callers must not pass a blob; it has no literal form.
      ZQ_INVARIANT(false, "literal_token: a blob has no literal");
  }
  return token;
}

}  // namespace zq
