#include "engine/query/parser.h"

#include "engine/query/grammar.h"
#include "engine/query/syntax_error.h"
#include "engine/query/tokenizer.h"

namespace zq {

Parser::Parser(std::vector<Token> tokens, std::string_view sql, uint64_t end_position)
    : tokens_(std::move(tokens)), sql_(sql), end_position_(end_position) {}

bool Parser::peek_keyword(std::string_view keyword, size_t ahead) const {
  const Token* t = peek(ahead);
  return t != nullptr && t->kind == TokenKind::Word && ascii_iequals(t->text, keyword);
}

uint64_t Parser::current_position() const {
  return at_end() ? end_position_ : tokens_[cursor_].position;
}

DbError Parser::error_at(uint64_t position, std::string_view message) const {
  return positioned_error(sql_, position, message);
}

DbError Parser::unexpected_end() const {
  return error_at(end_position_, "unexpected end of statement");
}

Result<Token*> Parser::next_token() {
  if (at_end()) return fail(unexpected_end());
  return &take();
}

Status Parser::expect_keyword(std::string_view keyword) {
  ZQ_ASSIGN_OR_RETURN(Token * t, next_token());
  if (t->kind == TokenKind::Word && ascii_iequals(t->text, keyword)) return ok();
  return fail(error_at(t->position,
                       "expected `" + std::string(keyword) + "`, found " + token_debug_text(*t)));
}

Status Parser::expect_token(TokenKind kind) {
  ZQ_ASSIGN_OR_RETURN(Token * t, next_token());
  if (t->kind == kind) return ok();
  return fail(error_at(t->position, "expected " + std::string(token_kind_name(kind)) + ", found " +
                                        token_debug_text(*t)));
}

Result<std::string> Parser::expect_identifier() {
  ZQ_ASSIGN_OR_RETURN(Token * t, next_token());
  if (t->kind == TokenKind::Word || t->kind == TokenKind::Ident) return std::move(t->text);
  return fail(error_at(t->position, "expected identifier, found " + token_debug_text(*t)));
}

Result<std::string> Parser::parse_column_ref() {
  ZQ_ASSIGN_OR_RETURN(std::string name, expect_identifier());
  if (peek_is(TokenKind::Dot)) {
    take();
    ZQ_ASSIGN_OR_RETURN(std::string second, expect_identifier());
    name += '.';
    name += second;
  }
  return name;
}

void Parser::skip_transaction_keyword() {
  if (peek_keyword("transaction")) take();
}

Result<Value> Parser::parse_literal() {
  if (at_end()) return fail(unexpected_end());
  Token* t = &tokens_[cursor_++];
  if (trace_ != nullptr) trace_->literals.push_back(t->placeholder);
  switch (t->kind) {
    case TokenKind::Word:
      if (ascii_iequals(t->text, "null")) return Value::null();
      break;
    case TokenKind::Str:
      return Value::text(std::move(t->text));
    case TokenKind::Int:
      return Value::integer(t->integer);
    case TokenKind::Dec:
      return Value::decimal(t->millionths);
    default:
      break;
  }
  return fail(error_at(t->position, "expected a value, found " + token_debug_text(*t)));
}

Status Parser::count_predicate_node(uint64_t position) {
  if (predicate_nodes_ != UINT64_MAX) ++predicate_nodes_;
  if (predicate_nodes_ > kMaxPredicateNodes) {
    return fail(error_at(position, "predicate complexity exceeds the " +
                                       std::to_string(kMaxPredicateNodes) + "-node limit"));
  }
  return ok();
}

// ---- parse_statement ----------------------------------------------------------------------

namespace {

// Chooses the statement grammar by the first word (already taken).
Result<Statement> parse_by_first_word(Parser& p, const Token& first) {
  const std::string& word = first.text;
  if (ascii_iequals(word, "select")) return parse_select(p);
  if (ascii_iequals(word, "insert")) return parse_insert(p);
  if (ascii_iequals(word, "update")) return parse_update(p);
  if (ascii_iequals(word, "delete")) return parse_delete(p);
  if (ascii_iequals(word, "create")) return parse_create(p);
  if (ascii_iequals(word, "drop")) return parse_drop(p);
  if (ascii_iequals(word, "begin")) {
    p.skip_transaction_keyword();
    return Statement{Statement::Begin{}};
  }
  if (ascii_iequals(word, "commit")) {
    p.skip_transaction_keyword();
    return Statement{Statement::Commit{}};
  }
  if (ascii_iequals(word, "rollback")) {
    p.skip_transaction_keyword();
    return Statement{Statement::Rollback{}};
  }
  if (ascii_iequals(word, "explain")) {
    ZQ_ASSIGN_OR_RETURN(Token * next, p.next_token());
    if (next->kind != TokenKind::Word || !ascii_iequals(next->text, "select")) {
      return fail(
          p.error_at(next->position, "EXPLAIN requires SELECT, found " + token_debug_text(*next)));
    }
    ZQ_ASSIGN_OR_RETURN(Statement select, parse_select(p));
    return Statement{Statement::Explain{std::move(select)}};
  }
  return fail(p.error_at(first.position, "unsupported statement `" + ascii_upper(word) + "`"));
}

}  // namespace

Result<Statement> parse_statement(std::string_view sql) {
  uint64_t char_count = 0;
  ZQ_ASSIGN_OR_RETURN(std::vector<Token> tokens, tokenize(sql, &char_count));
  return parse_token_list(std::move(tokens), sql, char_count);
}

Result<Statement> parse_token_list(std::vector<Token> tokens, std::string_view sql,
                                   uint64_t end_position, PlaceholderTrace* trace) {
  Parser p(std::move(tokens), sql, end_position);
  p.set_trace(trace);

  ZQ_ASSIGN_OR_RETURN(Token * first, p.next_token());
  if (first->kind != TokenKind::Word) {
    return fail(
        p.error_at(first->position, "unsupported statement token " + token_debug_text(*first)));
  }
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_by_first_word(p, *first));

  // Nothing but semicolons may follow the statement.
  while (!p.at_end()) {
    const Token& t = p.take();
    if (t.kind == TokenKind::Semicolon) continue;
    if (t.kind == TokenKind::Word) {
      return fail(p.error_at(
          t.position, "unsupported or misplaced SQL construct `" + ascii_upper(t.text) + "`"));
    }
    return fail(
        p.error_at(t.position, "unexpected token " + token_debug_text(t) + " after the statement"));
  }
  return statement;
}

const char* statement_kind_name(StatementKind kind) {
  static constexpr const char* kNames[] = {"Explain",
                                           "Begin",
                                           "Commit",
                                           "Rollback",
                                           "CreateTable",
                                           "CreateTableIfNotExists",
                                           "CreateTableWithConstraints",
                                           "InsertRow",
                                           "InsertRows",
                                           "InsertWithColumns",
                                           "CreateRetrievalIndex",
                                           "DropIndex",
                                           "CreateIndex",
                                           "SelectSimple",
                                           "SelectJoin",
                                           "UpdateSet",
                                           "UpdateSetDefault",
                                           "Delete",
                                           "DropTable",
                                           "DropTableIfExists"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace zq
