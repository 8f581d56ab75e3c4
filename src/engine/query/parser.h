// The parser: parse_statement, the one entry point of the SQL front end, and Parser, the token
// cursor every grammar rule reads through.
//
// parse_statement tokenizes the whole text first, picks the statement grammar by the first word
// and insists that nothing but semicolons follows the statement. Parsing is one forward walk
// over the token list: rules look at most two tokens ahead and never re-tokenize or back up.
// Every failure is a positioned Query error; no partly built statement survives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/query/statement.h"
#include "engine/query/token.h"

namespace zq {

// Parses exactly one statement (trailing semicolons allowed).
Result<Statement> parse_statement(std::string_view sql);

// What a parse did with the tokens that stand in placeholders (Token::placeholder != 0).
struct PlaceholderTrace {
  // One entry per literal the grammar read, in reading order: the placeholder it stood in, or
  // 0 for a literal written in the text.
  std::vector<uint32_t> literals;
  // True when a placeholder token other than a Word was taken anywhere but as a literal, so
  // the statement may depend on its payload in ways the literal list does not show.
  bool payload_read_elsewhere = false;
};

// parse_statement over tokens already made from `sql`, whose length in characters is
// `end_position`; fills `trace` when given.
Result<Statement> parse_token_list(std::vector<Token> tokens, std::string_view sql,
                                   uint64_t end_position, PlaceholderTrace* trace = nullptr);

inline constexpr uint64_t kMaxPredicateNodes = 256;

class Parser {
 public:
  // `sql` must outlive the parser; `end_position` is its number of characters.
  Parser(std::vector<Token> tokens, std::string_view sql, uint64_t end_position);

  // ---- looking -------------------------------------------------------------------------------
  bool at_end() const { return cursor_ >= tokens_.size(); }
  // The token `ahead` places past the cursor, or nullptr past the end.
  const Token* peek(size_t ahead = 0) const {
    return cursor_ + ahead < tokens_.size() ? &tokens_[cursor_ + ahead] : nullptr;
  }
  bool peek_is(TokenKind kind, size_t ahead = 0) const {
    const Token* t = peek(ahead);
    return t != nullptr && t->kind == kind;
  }
  // True when the token `ahead` places on is a Word equal to `keyword` ignoring ASCII case.
  bool peek_keyword(std::string_view keyword, size_t ahead = 0) const;
  // The position of the token at the cursor, or end_position when all tokens are taken.
  uint64_t current_position() const;
  uint64_t end_position() const { return end_position_; }

  // ---- taking --------------------------------------------------------------------------------
  // Takes the token at the cursor. At the end: "unexpected end of statement".
  Result<Token*> next_token();
  // Takes the next token, which must be a Word equal to `keyword` (given in lower case).
  Status expect_keyword(std::string_view keyword);
  // Takes the next token, which must be of the payload-free `kind`.
  Status expect_token(TokenKind kind);
  // Takes a Word or an Ident (keywords included) and returns its text.
  Result<std::string> expect_identifier();
  // An identifier, and when a Dot follows, the Dot and a second identifier joined as "t.c".
  Result<std::string> parse_column_ref();
  // Takes the Word transaction if it is at the cursor.
  void skip_transaction_keyword();
  // The Word null, a Str, an Int or a Dec as a Value.
  Result<Value> parse_literal();
  // Takes the token at the cursor. REQUIRES: !at_end().
  Token& take() {
    Token& t = tokens_[cursor_++];
    if (t.placeholder != 0 && t.kind != TokenKind::Word && trace_ != nullptr) {
      trace_->payload_read_elsewhere = true;
    }
    return t;
  }
  // Records what the parse does with placeholder tokens into `trace` (may be nullptr).
  void set_trace(PlaceholderTrace* trace) { trace_ = trace; }

  // ---- limits and errors ---------------------------------------------------------------------
  // Counts one predicate node for this statement; fails at `position` beyond 256 nodes.
  Status count_predicate_node(uint64_t position);
  DbError error_at(uint64_t position, std::string_view message) const;
  DbError error_here(std::string_view message) const {
    return error_at(current_position(), message);
  }
  DbError unexpected_end() const;

 private:
  std::vector<Token> tokens_;
  std::string_view sql_;
  size_t cursor_ = 0;
  uint64_t end_position_;
  uint64_t predicate_nodes_ = 0;
  PlaceholderTrace* trace_ = nullptr;
};

}  // namespace zq
