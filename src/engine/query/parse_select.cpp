// Grammar of SELECT: a fixed clause order (DISTINCT, projection, FROM, JOINs, WHERE, GROUP BY,
// HAVING, BEFORE, ORDER BY, LIMIT, OFFSET). A clause written elsewhere is left unread, and
// parse_statement then refuses it as a misplaced construct.
#include <unordered_set>

#include "base/fault.h"
#include "engine/query/grammar.h"
#include "engine/query/token.h"

namespace zq {

namespace {

struct TableRef {
  std::string name;
  std::optional<std::string> alias;
  uint64_t position;  // of the alias when there is one, else of the name
};

Result<TableRef> parse_table_ref(Parser& p) {
  TableRef ref;
  ref.position = p.current_position();
  ZQ_ASSIGN_OR_RETURN(ref.name, p.expect_identifier());
  const Token* t = p.peek();
  if (t == nullptr) return ref;
  if (t->kind == TokenKind::Ident) {
    ref.position = t->position;
    ref.alias = std::move(p.take().text);
  } else if (p.peek_keyword("as")) {
    p.take();
    ref.position = p.current_position();
    ZQ_ASSIGN_OR_RETURN(Token * alias, p.next_token());
    if (alias->kind == TokenKind::Word && is_reserved_keyword(alias->text)) {
      return fail(p.error_at(
          alias->position, "expected a table alias after AS, found keyword `" + alias->text + "`"));
    }
    if (alias->kind != TokenKind::Word && alias->kind != TokenKind::Ident) {
      return fail(
          p.error_at(alias->position, "expected identifier, found " + token_debug_text(*alias)));
    }
    ref.alias = std::move(alias->text);
  } else if (t->kind == TokenKind::Word && !is_reserved_keyword(t->text)) {
    ref.position = t->position;
    ref.alias = std::move(p.take().text);
  }
  return ref;
}

Result<AggregateCall> parse_aggregate_call(Parser& p) {
  const uint64_t name_position = p.current_position();
  ZQ_ASSIGN_OR_RETURN(std::string name, p.expect_identifier());
  std::optional<AggregateKind> kind = aggregate_kind_from_name(name);
  ZQ_INVARIANT(kind.has_value(), "aggregate call starts with an aggregate name");
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  AggregateCall call{*kind, std::nullopt};
  if (p.peek_is(TokenKind::Star)) {
    if (*kind != AggregateKind::Count) {
      return fail(
          p.error_at(name_position, "only COUNT(*) may use `*`; SUM/MIN/MAX need a column"));
    }
    p.take();
  } else {
    ZQ_ASSIGN_OR_RETURN(call.column, p.parse_column_ref());
  }
  ZQ_TRY(p.expect_token(TokenKind::RParen));
  return call;
}

bool starts_aggregate_call(const Parser& p) {
  const Token* t = p.peek();
  return t != nullptr && t->kind == TokenKind::Word && aggregate_kind_from_name(t->text) &&
         p.peek_is(TokenKind::LParen, 1);
}

Result<SelectItem> parse_select_item(Parser& p) {
  SelectItem item;
  const Token* t = p.peek();
  if (starts_aggregate_call(p)) {
    ZQ_ASSIGN_OR_RETURN(AggregateCall call, parse_aggregate_call(p));
    item.form = SelectItem::Aggregate{std::move(call)};
  } else if (t != nullptr &&
             (t->kind == TokenKind::Str || t->kind == TokenKind::Int || t->kind == TokenKind::Dec ||
              p.peek_keyword("case") || p.peek_keyword("null") ||
              (t->kind == TokenKind::Word && p.peek_is(TokenKind::LParen, 1)))) {
    ZQ_ASSIGN_OR_RETURN(ScalarExpr expr, parse_scalar_expr(p, 0));
    item.form = SelectItem::Expr{std::move(expr)};
  } else {
    ZQ_ASSIGN_OR_RETURN(std::string name, p.parse_column_ref());
    item.form = SelectItem::Column{std::move(name)};
  }
  if (p.peek_keyword("as")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(Token * alias, p.next_token());
    if (alias->kind == TokenKind::Word && is_reserved_keyword(alias->text)) {
      return fail(p.error_at(
          alias->position, "expected an alias name after AS, found keyword `" + alias->text + "`"));
    }
    if (alias->kind != TokenKind::Word && alias->kind != TokenKind::Ident) {
      return fail(
          p.error_at(alias->position, "expected identifier, found " + token_debug_text(*alias)));
    }
    item.alias = std::move(alias->text);
  }
  return item;
}

Result<SelectProjection> parse_projection(Parser& p) {
  if (p.peek_is(TokenKind::Star)) {
    p.take();
    return SelectProjection{SelectProjection::All{}};
  }
  std::vector<SelectItem> items;
  bool all_plain_columns = true;
  while (true) {
    ZQ_ASSIGN_OR_RETURN(SelectItem item, parse_select_item(p));
    all_plain_columns =
        all_plain_columns && std::holds_alternative<SelectItem::Column>(item.form) && !item.alias;
    items.push_back(std::move(item));
    if (!p.peek_is(TokenKind::Comma)) break;
    p.take();
  }
  if (all_plain_columns) {
    return SelectProjection{SelectProjection::Columns{columns_from_items(std::move(items))}};
  }
  return SelectProjection{SelectProjection::Items{std::move(items)}};
}

// JOIN ... ON a = b, repeated while a join starts at the cursor.
Status parse_joins(Parser& p, const TableRef& from, std::vector<JoinClause>& joins) {
  std::unordered_set<std::string> qualifiers;
  qualifiers.insert(from.alias ? *from.alias : from.name);
  while (true) {
    JoinClause join;
    if (p.peek_keyword("inner")) {
      p.take();
      join.kind = JoinKind::Inner;
      ZQ_TRY(p.expect_keyword("join"));
    } else if (p.peek_keyword("left")) {
      p.take();
      if (p.peek_keyword("outer")) p.take();
      join.kind = JoinKind::Left;
      ZQ_TRY(p.expect_keyword("join"));
    } else if (p.peek_keyword("join")) {
      join.kind = JoinKind::Inner;
      ZQ_TRY(p.expect_keyword("join"));
    } else if (p.peek_keyword("right") || p.peek_keyword("full") || p.peek_keyword("cross") ||
               p.peek_keyword("natural")) {
      const Token& word = *p.peek();
      return fail(
          p.error_at(word.position, "unsupported join type `" + ascii_upper(word.text) + "`"));
    } else {
      return ok();
    }
    ZQ_ASSIGN_OR_RETURN(TableRef ref, parse_table_ref(p));
    const std::string& qualifier = ref.alias ? *ref.alias : ref.name;
    if (!qualifiers.insert(qualifier).second) {
      return fail(p.error_at(ref.position, "duplicate table qualifier `" + qualifier + "`"));
    }
    join.table = std::move(ref.name);
    join.alias = std::move(ref.alias);
    ZQ_TRY(p.expect_keyword("on"));
    ZQ_ASSIGN_OR_RETURN(join.left_column, p.parse_column_ref());
    ZQ_TRY(p.expect_token(TokenKind::Eq));
    ZQ_ASSIGN_OR_RETURN(join.right_column, p.parse_column_ref());
    joins.push_back(std::move(join));
  }
}

Result<HavingPredicate> parse_having(Parser& p);

Result<HavingPredicate> parse_having_term(Parser& p) {
  if (p.peek_is(TokenKind::LParen)) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(HavingPredicate inner, parse_having(p));
    ZQ_TRY(p.expect_token(TokenKind::RParen));
    return inner;
  }
  ZQ_TRY(p.count_predicate_node(p.current_position()));
  HavingPredicate::Compare compare;
  if (starts_aggregate_call(p)) {
    ZQ_ASSIGN_OR_RETURN(AggregateCall call, parse_aggregate_call(p));
    compare.target.form = HavingTarget::Aggregate{std::move(call)};
  } else {
    ZQ_ASSIGN_OR_RETURN(std::string name, p.parse_column_ref());
    compare.target.form = HavingTarget::Column{std::move(name)};
  }
  ZQ_ASSIGN_OR_RETURN(Token * op, p.next_token());
  switch (op->kind) {
    case TokenKind::Eq:
      compare.op = CompareOp::Eq;
      break;
    case TokenKind::Ne:
      compare.op = CompareOp::Ne;
      break;
    case TokenKind::Lt:
      compare.op = CompareOp::Lt;
      break;
    case TokenKind::Le:
      compare.op = CompareOp::Le;
      break;
    case TokenKind::Gt:
      compare.op = CompareOp::Gt;
      break;
    case TokenKind::Ge:
      compare.op = CompareOp::Ge;
      break;
    default:
      return fail(p.error_at(op->position,
                             "expected a comparison operator, found " + token_debug_text(*op)));
  }
  ZQ_ASSIGN_OR_RETURN(compare.value, p.parse_literal());
  return HavingPredicate{std::move(compare)};
}

Result<HavingPredicate> parse_having_and(Parser& p) {
  return parse_keyword_chain<HavingPredicate>(
      p, "and", parse_having_term, [](HavingPredicate l, HavingPredicate r) {
        return HavingPredicate{HavingPredicate::And{std::move(l), std::move(r)}};
      });
}

Result<HavingPredicate> parse_having(Parser& p) {
  return parse_keyword_chain<HavingPredicate>(
      p, "or", parse_having_and, [](HavingPredicate l, HavingPredicate r) {
        return HavingPredicate{HavingPredicate::Or{std::move(l), std::move(r)}};
      });
}

// The Int after BEFORE, LIMIT or OFFSET (`label` as shown in the message).
Result<uint64_t> parse_count_value(Parser& p, std::string_view label) {
  ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
  if (t->kind == TokenKind::Int && t->integer >= 0) return static_cast<uint64_t>(t->integer);
  return fail(p.error_at(
      t->position,
      std::string(label) + " expects a non-negative integer, found " + token_debug_text(*t)));
}

// LIMIT n or OFFSET n when `keyword` is at the cursor.
Result<std::optional<uint64_t>> parse_count_clause(Parser& p, std::string_view keyword) {
  if (!p.peek_keyword(keyword)) return std::optional<uint64_t>();
  p.take();
  ZQ_ASSIGN_OR_RETURN(uint64_t value, parse_count_value(p, ascii_upper(keyword)));
  return std::optional<uint64_t>(value);
}

Result<std::vector<std::string>> parse_column_list(Parser& p) {
  std::vector<std::string> columns;
  while (true) {
    ZQ_ASSIGN_OR_RETURN(std::string column, p.parse_column_ref());
    columns.push_back(std::move(column));
    if (!p.peek_is(TokenKind::Comma)) return columns;
    p.take();
  }
}

}  // namespace

Result<Statement> parse_select(Parser& p) {
  SelectQuery q;
  if (p.peek_keyword("distinct") && !p.peek_keyword("from", 1) && !p.peek_is(TokenKind::Comma, 1)) {
    p.take();
    q.distinct = true;
  }
  ZQ_ASSIGN_OR_RETURN(q.projection, parse_projection(p));
  ZQ_TRY(p.expect_keyword("from"));
  ZQ_ASSIGN_OR_RETURN(TableRef from, parse_table_ref(p));
  std::vector<JoinClause> joins;
  ZQ_TRY(parse_joins(p, from, joins));
  q.table = std::move(from.name);

  if (p.peek_keyword("where")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(q.predicate, parse_predicate(p));
  }
  if (p.peek_keyword("group")) {
    p.take();
    ZQ_TRY(p.expect_keyword("by"));
    ZQ_ASSIGN_OR_RETURN(q.group_by, parse_column_list(p));
  }
  if (p.peek_keyword("having")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(q.having, parse_having(p));
  }
  if (p.peek_keyword("before")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(q.before, parse_count_value(p, "BEFORE"));
  }
  if (p.peek_keyword("order")) {
    p.take();
    ZQ_TRY(p.expect_keyword("by"));
    while (true) {
      OrderKey key;
      ZQ_ASSIGN_OR_RETURN(key.column, p.parse_column_ref());
      if (p.peek_keyword("asc")) {
        p.take();
      } else if (p.peek_keyword("desc")) {
        p.take();
        key.descending = true;
      }
      q.order_by.push_back(std::move(key));
      if (!p.peek_is(TokenKind::Comma)) break;
      p.take();
    }
  }
  ZQ_ASSIGN_OR_RETURN(q.limit, parse_count_clause(p, "limit"));
  ZQ_ASSIGN_OR_RETURN(std::optional<uint64_t> offset, parse_count_clause(p, "offset"));
  q.offset = offset.value_or(0);

  if (!from.alias && joins.empty()) return Statement{Statement::SelectSimple{std::move(q)}};
  return Statement{Statement::SelectJoin{std::move(q), std::move(from.alias), std::move(joins)}};
}

}  // namespace zq
