// Token: one lexical unit of a SQL statement, with the character position where it begins.
//
// Keywords are not a kind of their own: they are Words that a grammar rule compares with a
// keyword ignoring ASCII case. A quoted identifier (Ident) never matches a keyword. The
// position counts Unicode scalar values (characters) from 0, never bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/value.h"

namespace zq {

// The 17 kinds, in their fixed order.
enum class TokenKind : uint8_t {
  Word,   // bare word; payload: its text as written
  Ident,  // quoted identifier; payload: the text between the quotes, doubled closers undone
  Str,    // string literal; payload: the text between the quotes, '' undone
  Int,    // integer literal; payload: signed 64-bit value
  Dec,    // decimal literal; payload: signed 128-bit count of millionths
  LParen,
  RParen,
  Comma,
  Eq,
  Ne,  // != or <>
  Lt,
  Le,
  Gt,
  Ge,
  Star,
  Dot,
  Semicolon,
};

struct Token {
  TokenKind kind = TokenKind::Word;
  uint32_t placeholder = 0;  // k when the token stands in the k-th `?` (from 1); else 0
  uint64_t position = 0;     // index of the first character (of the opening quote, of the '-')
  std::string text;          // Word, Ident, Str
  int64_t integer = 0;       // Int
  i128 millionths = 0;       // Dec

  bool is(TokenKind k) const { return kind == k; }
};

// The kind's name alone: "Word", "LParen", ...
std::string_view token_kind_name(TokenKind kind);

// The debug text shown in messages: Word("FROM"), Ident("order"), Str("it's"), Int(-7),
// Dec(1500000), Comma. Texts are quoted with '"' and '\' escaped and control characters written
// as escape sequences.
std::string token_debug_text(const Token& token);

// True when `a` equals `b` ignoring ASCII case only (a-z and A-Z fold; nothing else does).
bool ascii_iequals(std::string_view a, std::string_view b);
// `text` with a-z mapped to A-Z; every other character unchanged.
std::string ascii_upper(std::string_view text);
// `text` with A-Z mapped to a-z; every other character unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace zq
