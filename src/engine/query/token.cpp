/*
 * Names and debug text for tokens, plus the ASCII-only case folding used to compare and normalize
 * words. token_kind_name indexes a name table by the enum value, and token_debug_text adds the
 * payload for the kinds that carry one. The three ascii_ functions share one pair of byte folders.
 */
#include "engine/query/token.h"

#include "base/quoted_text.h"

namespace zq {

std::string_view token_kind_name(TokenKind kind) {
  // The names follow the enum's declared order, so a kind's underlying value is its index. A new
  // kind needs its name added at the same place.
  static constexpr std::string_view kNames[] = {
      "Word", "Ident", "Str", "Int", "Dec", "LParen", "RParen", "Comma",    "Eq",
      "Ne",   "Lt",    "Le",  "Gt",  "Ge",  "Star",   "Dot",    "Semicolon"};
  return kNames[static_cast<size_t>(kind)];
}

std::string token_debug_text(const Token& token) {
  std::string out(token_kind_name(token.kind));
  switch (token.kind) {
    case TokenKind::Word:
    case TokenKind::Ident:
    case TokenKind::Str:
      out += '(';
      out += quote_text(token.text);
      out += ')';
      break;
    case TokenKind::Int:
      out += '(';
      out += std::to_string(token.integer);
      out += ')';
      break;
    case TokenKind::Dec:
      out += '(';
      out += format_i128(token.millionths);
      out += ')';
      break;
    default:
      break;
  }
  return out;
}

namespace {
char ascii_fold_lower(char c) {
  // Only the 26 ASCII letters change, so the bytes of other UTF-8 characters (all at least 0x80)
  // pass through unchanged.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char ascii_fold_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_fold_lower(a[i]) != ascii_fold_lower(b[i])) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_fold_upper(c);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_fold_lower(c);
  return out;
}

}  // namespace zq
