/*
 * Prepares SQL containing `?` placeholders so it is tokenized once. build rewrites each `?` as
 * NULL, tokenizes the result, and records which token each placeholder became. instantiate copies
 * those tokens, swaps each placeholder's token for a literal token of its parameter, and parses.
 * When the parse trace allows, the statement is cached as a Shape keyed by the parameters' kinds,
 * together with the placeholder that feeds each literal slot. A later call with the same kinds
 * copies the cached statement and writes the parameters into its slots without parsing. shapes_ is
 * read and appended only under mutex_.
 */
#include "engine/query/statement_template.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8_check.h"
#include "engine/query/binding.h"
#include "engine/query/literal_slots.h"
#include "engine/query/parser.h"
#include "engine/query/tokenizer.h"

namespace zq {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A placeholder whose bound literal can neither join nor split a neighbouring token: every
// literal (NULL, -5, 1.500000, 'it''s') reads as one token whatever it is, and the tokens
// around it read the same as with any other literal there.
bool stands_between_separators(std::string_view sql, size_t at) {
  // The character before must be a blank or one of ( , = < >. A placeholder at offset 0 needs no
  // check.
  if (at > 0) {
    const char before = sql[at - 1];
    if (!is_blank(before) && before != '(' && before != ',' && before != '=' && before != '<' &&
        before != '>') {
      return false;
    }
  }
  // A placeholder at the very end passes. Otherwise the next character must be a blank, ), , or ;.
  if (at + 1 < sql.size()) {
    const char after = sql[at + 1];
    if (!is_blank(after) && after != ')' && after != ',' && after != ';') return false;
  }
  return true;
}

bool is_well_formed_text(const Value& value) {
  const std::string& text = value.as_text();
  return is_valid_utf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Returns nullptr when any placeholder lacks separators, when tokenizing fails, or when a NULL
// cannot be matched to its own Word token.
std::unique_ptr<StatementTemplate> StatementTemplate::build(std::string_view sql) {
  const std::vector<size_t> offsets = placeholder_offsets(sql);
  for (size_t at : offsets) {
    if (!stands_between_separators(sql, at)) return nullptr;
  }
  std::unique_ptr<StatementTemplate> t(new StatementTemplate());
  // With separators on both sides the bind inserts no blank: each `?` becomes NULL in place.
  std::vector<size_t> null_offsets;
  null_offsets.reserve(offsets.size());
  // copied is the first source byte not yet appended. For "a=? AND b=?", the offsets 2 and 10
  // become "a=NULL AND b=NULL" with NULLs at bytes 2 and 13.
  size_t copied = 0;
  for (size_t at : offsets) {
    t->null_bound_sql_.append(sql.substr(copied, at - copied));
    null_offsets.push_back(t->null_bound_sql_.size());
    t->null_bound_sql_ += "NULL";
    copied = at + 1;
  }
  t->null_bound_sql_.append(sql.substr(copied));

  Result<std::vector<Token>> tokens = tokenize(t->null_bound_sql_, &t->end_position_);
  if (!tokens) return nullptr;
  t->tokens_ = std::move(*tokens);

  // Find each NULL's token by its character position, counted as the tokenizer counts.
  const std::string_view text = t->null_bound_sql_;
  // Token positions count code points, not bytes, so each byte offset is converted by decoding
  // UTF-8 up to it. The counters carry over because the offsets rise.
  size_t byte = 0;
  uint64_t chars = 0;
  size_t token = 0;
  for (size_t k = 0; k < null_offsets.size(); ++k) {
    while (byte < null_offsets[k]) {
      char32_t cp;
      byte += decode_utf8(text, byte, cp);
      ++chars;
    }
    // Overshooting means the offset fell inside a multi-byte character.
    if (byte != null_offsets[k]) return nullptr;
    while (token < t->tokens_.size() && t->tokens_[token].position < chars) ++token;
    if (token == t->tokens_.size()) return nullptr;
    Token& found = t->tokens_[token];
    // The token must start exactly at the NULL and be the word NULL itself, otherwise the template
    // is refused.
    if (found.position != chars || found.kind != TokenKind::Word || found.text != "NULL") {
      return nullptr;
    }
    // Placeholder numbers are 1-based; 0 in literal_sources marks a literal not taken from a
    // parameter.
    found.placeholder = static_cast<uint32_t>(k + 1);
    t->placeholder_token_.push_back(token);
  }
  return t;
}

const StatementTemplate::Shape* StatementTemplate::find_shape(
    std::span<const Value> parameters) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first cached shape whose kinds equal the parameters' kinds, with the same count, is used.
  for (const auto& shape : shapes_) {
    if (std::equal(shape->kinds.begin(), shape->kinds.end(), parameters.begin(), parameters.end(),
                   [](ValueKind kind, const Value& v) { return kind == v.kind(); })) {
      return shape.get();
    }
  }
  return nullptr;
}

std::optional<Statement> StatementTemplate::instantiate(std::span<const Value> parameters) const {
  // A count mismatch, any blob, or text that is not valid UTF-8 yields nullopt.
  if (parameters.size() != placeholder_token_.size()) return std::nullopt;
  for (const Value& v : parameters) {
    if (v.is_blob()) return std::nullopt;
    if (v.is_text() && !is_well_formed_text(v)) return std::nullopt;
  }

  std::vector<Value*> slots;
  if (const Shape* shape = find_shape(parameters)) {
    // Slots point into this copy. Slot i is paired with literal_sources[i], relying on
    // collect_literal_slots visiting slots in the same order as when the shape was cached.
    Statement statement = shape->statement;
    slots.reserve(shape->literal_sources.size());
    collect_literal_slots(statement, slots);
    for (size_t i = 0; i < slots.size(); ++i) {
      const uint32_t source = shape->literal_sources[i];
      // A source of 0 keeps the cached literal.
      if (source != 0) *slots[i] = parameters[source - 1];
    }
    return statement;
  }

  std::vector<Token> tokens = tokens_;
  for (size_t k = 0; k < placeholder_token_.size(); ++k) {
    Token& token = tokens[placeholder_token_[k]];
    const uint64_t position = token.position;
    // literal_token builds a fresh token, so the original position and the placeholder number are
    // restored.
    token = literal_token(parameters[k]);
    token.position = position;
    token.placeholder = static_cast<uint32_t>(k + 1);
  }
  PlaceholderTrace trace;
  Result<Statement> parsed =
      parse_token_list(std::move(tokens), null_bound_sql_, end_position_, &trace);
  if (!parsed) return std::nullopt;  // the caller's bind-then-parse words the error

  // Caching happens only when payload_read_elsewhere is false and the slot count equals the traced
  // literal count. Otherwise the parse result is returned uncached.
  if (!trace.payload_read_elsewhere) {
    auto shape = std::make_unique<Shape>(Shape{{}, *parsed, std::move(trace.literals)});
    if (collect_literal_slots(shape->statement, slots) &&
        slots.size() == shape->literal_sources.size()) {
      for (const Value& v : parameters) shape->kinds.push_back(v.kind());
      std::lock_guard<std::mutex> lock(mutex_);
      // The shape is built outside the lock. Once kMaxShapes are cached, new kinds always take the
      // parse path.
      if (shapes_.size() < kMaxShapes) shapes_.push_back(std::move(shape));
    }
  }
  // The shape kept its own copy, so the parsed statement can be moved out.
  return std::move(*parsed);
}

}  // namespace zq
