// Grammar of the statements that change rows: INSERT, UPDATE and DELETE.
//
// Values are literals only; UPDATE sets exactly one column; UPDATE and DELETE always need a
// WHERE clause. Row lengths and column existence are the executor's to judge.
#include <unordered_set>

#include "base/fault.h"
#include "engine/query/grammar.h"
#include "engine/query/token.h"

namespace zq {

namespace {

// The items of one VALUES row; an absent entry stands for DEFAULT.
Status parse_row(Parser& p, std::vector<std::optional<Value>>& row, bool& has_default) {
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  while (true) {
    if (p.peek_keyword("default")) {
      p.take();
      row.emplace_back(std::nullopt);
      has_default = true;
    } else {
      ZQ_ASSIGN_OR_RETURN(Value v, p.parse_literal());
      row.emplace_back(std::move(v));
    }
    ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
    if (t->kind == TokenKind::Comma) continue;
    if (t->kind == TokenKind::RParen) return ok();
    return fail(p.error_at(t->position, "expected `,` or `)`, found " + token_debug_text(*t)));
  }
}

std::vector<Value> plain_row(std::vector<std::optional<Value>>&& row) {
  std::vector<Value> values;
  values.reserve(row.size());
  for (auto& v : row) {
    ZQ_INVARIANT(v.has_value(), "internal error: entered unreachable code: handled by rich insert");
    values.push_back(std::move(*v));
  }
  return values;
}

}  // namespace

Result<Statement> parse_insert(Parser& p) {
  ZQ_TRY(p.expect_keyword("into"));
  ZQ_ASSIGN_OR_RETURN(std::string table, p.expect_identifier());

  std::optional<std::vector<std::string>> columns;
  if (p.peek_is(TokenKind::LParen)) {
    p.take();
    columns.emplace();
    std::unordered_set<std::string> seen;
    while (true) {
      const uint64_t name_position = p.current_position();
      ZQ_ASSIGN_OR_RETURN(std::string column, p.expect_identifier());
      if (!seen.insert(column).second) {
        return fail(p.error_at(name_position, "duplicate INSERT target column `" + column + "`"));
      }
      columns->push_back(std::move(column));
      ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
      if (t->kind == TokenKind::Comma) continue;
      if (t->kind == TokenKind::RParen) break;
      return fail(p.error_at(t->position, "expected `,` or `)`, found " + token_debug_text(*t)));
    }
  }

  if (p.peek_keyword("default")) {
    const uint64_t default_position = p.take().position;
    ZQ_TRY(p.expect_keyword("values"));
    if (columns) {
      return fail(
          p.error_at(default_position, "DEFAULT VALUES cannot include a target-column list"));
    }
    Statement::InsertWithColumns insert{std::move(table), std::vector<std::string>{}, {}};
    insert.rows.emplace_back();
    return Statement{std::move(insert)};
  }

  ZQ_TRY(p.expect_keyword("values"));
  std::vector<std::vector<std::optional<Value>>> rows;
  bool has_default = false;
  while (true) {
    rows.emplace_back();
    ZQ_TRY(parse_row(p, rows.back(), has_default));
    if (!p.peek_is(TokenKind::Comma)) break;
    p.take();
  }

  if (columns || has_default) {
    return Statement{
        Statement::InsertWithColumns{std::move(table), std::move(columns), std::move(rows)}};
  }
  if (rows.size() == 1) {
    return Statement{Statement::InsertRow{std::move(table), plain_row(std::move(rows[0]))}};
  }
  std::vector<std::vector<Value>> plain;
  plain.reserve(rows.size());
  for (auto& row : rows) plain.push_back(plain_row(std::move(row)));
  return Statement{Statement::InsertRows{std::move(table), std::move(plain)}};
}

Result<Statement> parse_update(Parser& p) {
  ZQ_ASSIGN_OR_RETURN(std::string table, p.expect_identifier());
  ZQ_TRY(p.expect_keyword("set"));
  ZQ_ASSIGN_OR_RETURN(std::string column, p.expect_identifier());
  ZQ_TRY(p.expect_token(TokenKind::Eq));
  std::optional<Value> value;
  if (p.peek_keyword("default")) {
    p.take();
  } else {
    ZQ_ASSIGN_OR_RETURN(value, p.parse_literal());
  }
  ZQ_TRY(p.expect_keyword("where"));
  ZQ_ASSIGN_OR_RETURN(Predicate predicate, parse_predicate(p));
  if (!value) {
    return Statement{
        Statement::UpdateSetDefault{std::move(table), std::move(column), std::move(predicate)}};
  }
  return Statement{Statement::UpdateSet{std::move(table), std::move(column), std::move(*value),
                                        std::move(predicate)}};
}

Result<Statement> parse_delete(Parser& p) {
  ZQ_TRY(p.expect_keyword("from"));
  ZQ_ASSIGN_OR_RETURN(std::string table, p.expect_identifier());
  ZQ_TRY(p.expect_keyword("where"));
  ZQ_ASSIGN_OR_RETURN(Predicate predicate, parse_predicate(p));
  return Statement{Statement::Delete{std::move(table), std::move(predicate)}};
}

}  // namespace zq
