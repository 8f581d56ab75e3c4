/*
 * Decides each dump statement's fate by testing, in order, for CREATE [TEMP] TRIGGER, a bare END,
 * the prefix table and CREATE TABLE; a statement that passes all of them goes to
 * round_dump_decimals. CREATE TABLE is rebuilt by rebuild_create_table, which uses
 * find_outside_quotes to locate the parenthesised body and its top-level commas, and keeps the
 * first identifier of each column piece. preview_statement only shapes text for the report.
 */
#include "migrate/dump_translator.h"

#include <array>
#include <optional>
#include <vector>

#include "base/unicode.h"
#include "migrate/dump_numbers.h"
#include "migrate/dump_words.h"

namespace zq {

namespace {

constexpr size_t kPreviewChars = 60;

struct SkipPrefix {
  std::string_view prefix;
  std::string_view reason;
};

// The first row whose prefix the upper-cased statement begins with decides.
constexpr std::array<SkipPrefix, 14> kSkipPrefixes = {{
    {"PRAGMA", "pragma not supported"},
    {"BEGIN", "transactions not supported"},
    {"COMMIT", "transactions not supported"},
    {"ROLLBACK", "transactions not supported"},
    {"SAVEPOINT", "transactions not supported"},
    {"RELEASE", "transactions not supported"},
    {"CREATE TRIGGER", "triggers not supported"},
    {"CREATE VIEW", "views not supported"},
    {"CREATE INDEX", "dump index skipped"},
    {"CREATE UNIQUE INDEX", "dump index skipped"},
    {"ALTER", "ALTER not supported"},
    {"ATTACH", "ATTACH not supported"},
    {"DETACH", "DETACH not supported"},
    {"ANALYZE", "ANALYZE not supported"},
}};

// The index of the next `target` byte at or after `from` that lies outside quoted sections, or
// npos. `(`/`)` nesting is the caller's business.
size_t find_outside_quotes(std::string_view s, size_t from, std::string_view targets) {
  size_t i = from;
  while (i < s.size()) {
    char c = s[i];
    if (targets.find(c) != std::string_view::npos) return i;
    if (char closer = dump_quote_closer(c); closer != 0) {
      i = skip_quoted_section(s, i + 1, closer);
      if (i == std::string_view::npos) return std::string_view::npos;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Exact, case-insensitive match against the six words that can open a table constraint instead of
// a column.
bool is_table_constraint_word(std::string_view word) {
  for (std::string_view k : {"KEY", "CHECK", "UNIQUE", "PRIMARY", "FOREIGN", "CONSTRAINT"}) {
    if (word.size() == k.size() && has_upper_prefix(word, k)) return true;
  }
  return false;
}

// CREATE TABLE [IF NOT EXISTS] name (column ..., ...) reduced to CREATE TABLE name (columns).
std::optional<std::string> rebuild_create_table(std::string_view s) {
  const size_t open = find_outside_quotes(s, 0, "(");
  if (open == std::string_view::npos) return std::nullopt;

  std::string_view head = s.substr(0, open);
  // The text before '(' must be exactly CREATE TABLE, optionally IF NOT EXISTS, and one
  // identifier; anything else there, such as TEMP or a dotted name, makes the rebuild fail.
  auto rest = match_keyword(head, "CREATE");
  if (rest) rest = match_keyword(*rest, "TABLE");
  if (!rest) return std::nullopt;
  if (auto after_if = match_keyword(*rest, "IF")) {
    auto after_not = match_keyword(*after_if, "NOT");
    if (!after_not) return std::nullopt;
    rest = match_keyword(*after_not, "EXISTS");
    if (!rest) return std::nullopt;
  }
  auto name = read_leading_identifier(*rest);
  if (!name || skip_white_space(*rest, name->end) != rest->size()) return std::nullopt;

  // The body up to the matching ')', split at top-level commas.
  std::vector<std::string_view> pieces;
  size_t depth = 0;
  size_t piece_start = open + 1;
  size_t i = open + 1;
  // Example: for (a INT PRIMARY KEY, b NUMERIC(10,2), PRIMARY KEY (a)) the comma in (10,2) is at
  // depth 1 and does not split, which gives three pieces. The loop stops at the ')' found at depth
  // 0, so text after it is dropped; a body that never closes fails.
  while (true) {
    i = find_outside_quotes(s, i, "(),");
    if (i == std::string_view::npos) return std::nullopt;
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')') {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0) {
      pieces.push_back(s.substr(piece_start, i - piece_start));
      piece_start = i + 1;
    }
    ++i;
  }
  pieces.push_back(s.substr(piece_start, i - piece_start));

  std::string columns;
  for (std::string_view piece : pieces) {
    auto column = read_leading_identifier(trim_white_space(piece));
    if (!column) continue;
    // A piece led by an unquoted constraint word is dropped, while a quoted "key" stays a column;
    // the example above becomes CREATE TABLE t (a, b).
    if (!column->quoted && is_table_constraint_word(column->text)) continue;
    if (!columns.empty()) columns += ", ";
    columns += column->text;
  }
  // With no column names left (an empty body, or constraints only) the caller skips the statement.
  if (columns.empty()) return std::nullopt;
  return "CREATE TABLE " + name->text + " (" + columns + ")";
}

}  // namespace

DumpStatementOutcome translate_dump_statement(std::string_view s) {
  if (starts_with_create_trigger(s)) return DumpStatementOutcome::skip("triggers not supported");
  // A statement of just END is taken as closing a transaction.
  if (s.size() == 3 && has_upper_prefix(s, "END")) {
    return DumpStatementOutcome::skip("transactions not supported");
  }
  for (const auto& row : kSkipPrefixes) {
    if (has_upper_prefix(s, row.prefix)) return DumpStatementOutcome::skip(std::string(row.reason));
  }
  if (has_upper_prefix(s, "CREATE TABLE")) {
    if (auto rebuilt = rebuild_create_table(s))
      return DumpStatementOutcome::sql(std::move(*rebuilt));
    return DumpStatementOutcome::skip("could not parse CREATE TABLE");
  }
  return DumpStatementOutcome::sql(round_dump_decimals(s));
}

std::string preview_statement(std::string_view s) {
  std::string out;
  size_t chars = 0;
  bool pending_blank = false;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t len = decode_utf8(s, i, cp);
    if (is_white_space(cp)) {
      // A blank is owed only after visible text and is written only before the next visible
      // character, so leading and trailing white space both vanish.
      pending_blank = chars > 0;
    } else {
      if (pending_blank) {
        // The pending blank counts as one character. The 61st character stops the loop before
        // anything further is decoded, and chars above 60 adds the "...".
        if (++chars > kPreviewChars) break;
        out += ' ';
        pending_blank = false;
      }
      if (++chars > kPreviewChars) break;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  if (chars > kPreviewChars) out += "...";
  return out;
}

}  // namespace zq
