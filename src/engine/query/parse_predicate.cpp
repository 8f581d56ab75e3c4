// Grammar of row predicates (WHERE, CHECK, CASE WHEN) and of scalar expressions (SELECT items).
//
// Predicates: OR groups to the left over AND, AND over terms; a term is a parenthesised
// predicate or one column compared with literals. Every term and every AND/OR counts one node
// against the statement's limit of 256. Scalar expressions nest at most 64 levels below a
// SELECT item.
#include <array>

#include "engine/query/grammar.h"
#include "engine/query/token.h"

namespace zq {

namespace {

// Reads low AND high itself, so this AND is taken before the AND chain sees it: a BETWEEN 1 AND 5
// AND b = 2 parses as And(Between(a, 1, 5), b = 2). The inner AND counts no predicate node.
Result<Predicate> parse_between(Parser& p, std::string column, bool negated) {
  ZQ_ASSIGN_OR_RETURN(Value low, p.parse_literal());
  ZQ_TRY(p.expect_keyword("and"));
  ZQ_ASSIGN_OR_RETURN(Value high, p.parse_literal());
  return Predicate{Predicate::Between{std::move(column), std::move(low), std::move(high), negated}};
}

// One or more literals, kept in written order; the first literal is read before any `)` is looked
// for.
Result<Predicate> parse_in_list(Parser& p, std::string column, bool negated) {
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  std::vector<Value> values;
  while (true) {
    ZQ_ASSIGN_OR_RETURN(Value v, p.parse_literal());
    values.push_back(std::move(v));
    ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
    if (t->kind == TokenKind::Comma) continue;
    if (t->kind == TokenKind::RParen) break;
    return fail(p.error_at(t->position, "expected `,` or `)`, found " + token_debug_text(*t)));
  }
  return Predicate{Predicate::In{std::move(column), std::move(values), negated}};
}

// LIKE arrives as a Word token. NOT LIKE is handled earlier in the term, so it never reaches this
// function.
std::optional<CompareOp> compare_op_of(const Token& t) {
  switch (t.kind) {
    case TokenKind::Eq:
      return CompareOp::Eq;
    case TokenKind::Ne:
      return CompareOp::Ne;
    case TokenKind::Lt:
      return CompareOp::Lt;
    case TokenKind::Le:
      return CompareOp::Le;
    case TokenKind::Gt:
      return CompareOp::Gt;
    case TokenKind::Ge:
      return CompareOp::Ge;
    case TokenKind::Word:
      if (ascii_iequals(t.text, "like")) return CompareOp::Like;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Arity bounds for one function; `requirement` completes the arity error message.
struct FunctionSpec {
  std::string_view name;
  ScalarFunction function;
  size_t min_args;
  size_t max_args;  // SIZE_MAX: no upper bound
  const char* requirement;
};

// Matched ignoring case against the name as written.
constexpr std::array<FunctionSpec, 7> kFunctions = {{
    {"LOWER", ScalarFunction::Lower, 1, 1, "exactly one argument"},
    {"UPPER", ScalarFunction::Upper, 1, 1, "exactly one argument"},
    {"TRIM", ScalarFunction::Trim, 1, 1, "exactly one argument"},
    {"LENGTH", ScalarFunction::Length, 1, 1, "exactly one argument"},
    {"ABS", ScalarFunction::Abs, 1, 1, "exactly one argument"},
    {"COALESCE", ScalarFunction::Coalesce, 1, SIZE_MAX, "at least one argument"},
    {"NULLIF", ScalarFunction::Nullif, 2, 2, "exactly two arguments"},
}};

// CASE WHEN predicate THEN expr ... [ELSE expr] END. The branch results and ELSE are parsed one
// level deeper than the CASE, while WHEN conditions use the predicate grammar and count nodes.
Result<ScalarExpr> parse_case_expr(Parser& p, uint64_t depth) {
  const uint64_t case_position = p.current_position();
  ZQ_TRY(p.expect_keyword("case"));
  ScalarExpr::Case expr;
  while (p.peek_keyword("when")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(Predicate condition, parse_predicate(p));
    ZQ_TRY(p.expect_keyword("then"));
    ZQ_ASSIGN_OR_RETURN(ScalarExpr result, parse_scalar_expr(p, depth + 1));
    expr.branches.push_back(CaseBranch{std::move(condition), std::move(result)});
  }
  if (expr.branches.empty()) {
    return fail(p.error_at(case_position, "CASE requires at least one WHEN branch"));
  }
  if (p.peek_keyword("else")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(ScalarExpr else_result, parse_scalar_expr(p, depth + 1));
    expr.else_result.emplace(std::move(else_result));
  }
  ZQ_TRY(p.expect_keyword("end"));
  return ScalarExpr{std::move(expr)};
}

}  // namespace

Result<Predicate> parse_predicate(Parser& p) {
  // Each OR operand is a whole AND chain, so a = 1 OR b = 2 AND c = 3 gives Or(a = 1, And(b = 2, c
  // = 3)).
  return parse_keyword_chain<Predicate>(p, "or", parse_and_predicate, [](Predicate l, Predicate r) {
    return Predicate{Predicate::Or{std::move(l), std::move(r)}};
  });
}

Result<Predicate> parse_and_predicate(Parser& p) {
  return parse_keyword_chain<Predicate>(
      p, "and", parse_predicate_term, [](Predicate l, Predicate r) {
        return Predicate{Predicate::And{std::move(l), std::move(r)}};
      });
}

Result<Predicate> parse_predicate_term(Parser& p) {
  // Parentheses count no node of their own; the inner parse counts the nodes inside.
  if (p.peek_is(TokenKind::LParen)) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(Predicate inner, parse_predicate(p));
    ZQ_TRY(p.expect_token(TokenKind::RParen));
    return inner;
  }
  // Counted before the column is read, so a limit error points at the term's start.
  ZQ_TRY(p.count_predicate_node(p.current_position()));
  ZQ_ASSIGN_OR_RETURN(std::string column, p.parse_column_ref());

  if (p.peek_keyword("between")) {
    p.take();
    return parse_between(p, std::move(column), false);
  }
  if (p.peek_keyword("in")) {
    p.take();
    return parse_in_list(p, std::move(column), false);
  }
  if (p.peek_keyword("is")) {
    p.take();
    bool negated = false;
    if (p.peek_keyword("not")) {
      p.take();
      negated = true;
    }
    ZQ_TRY(p.expect_keyword("null"));
    return Predicate{Predicate::IsNull{std::move(column), negated}};
  }
  // NOT is accepted only after the column, as NOT IN, NOT BETWEEN or NOT LIKE; there is no prefix
  // NOT.
  if (p.peek_keyword("not")) {
    p.take();
    if (p.peek_keyword("in")) {
      p.take();
      return parse_in_list(p, std::move(column), true);
    }
    if (p.peek_keyword("between")) {
      p.take();
      return parse_between(p, std::move(column), true);
    }
    if (p.peek_keyword("like")) {
      p.take();
      ZQ_ASSIGN_OR_RETURN(Value pattern, p.parse_literal());
      return Predicate{
          Predicate::Compare{std::move(column), CompareOp::NotLike, std::move(pattern)}};
    }
    return fail(p.error_here("expected IN, BETWEEN, or LIKE after NOT"));
  }
  ZQ_ASSIGN_OR_RETURN(Token * op_token, p.next_token());
  std::optional<CompareOp> op = compare_op_of(*op_token);
  if (!op) {
    return fail(p.error_at(op_token->position,
                           "expected a comparison operator, found " + token_debug_text(*op_token)));
  }
  // The right side is always a literal, never another column.
  ZQ_ASSIGN_OR_RETURN(Value value, p.parse_literal());
  return Predicate{Predicate::Compare{std::move(column), *op, std::move(value)}};
}

Result<ScalarExpr> parse_scalar_expr(Parser& p, uint64_t depth) {
  // Checked before anything is consumed: a depth equal to kMaxScalarDepth still parses, and one
  // level deeper fails.
  if (depth > kMaxScalarDepth) {
    return fail(p.error_here("scalar expression nesting exceeds the " +
                             std::to_string(kMaxScalarDepth) + "-level limit"));
  }
  const Token* t = p.peek();
  if (t != nullptr && (t->kind == TokenKind::Str || t->kind == TokenKind::Int ||
                       t->kind == TokenKind::Dec || p.peek_keyword("null"))) {
    ZQ_ASSIGN_OR_RETURN(Value v, p.parse_literal());
    return ScalarExpr{ScalarExpr::Literal{std::move(v)}};
  }
  if (p.peek_keyword("case")) return parse_case_expr(p, depth);

  const uint64_t name_position = p.current_position();
  ZQ_ASSIGN_OR_RETURN(std::string name, p.parse_column_ref());
  // A name without `(` is a column reference; with `(` it must be one of kFunctions.
  if (!p.peek_is(TokenKind::LParen)) return ScalarExpr{ScalarExpr::Column{std::move(name)}};

  const FunctionSpec* spec = nullptr;
  for (const auto& f : kFunctions) {
    // There is no early exit, but the names are distinct, so at most one entry matches.
    if (ascii_iequals(name, f.name)) spec = &f;
  }
  if (spec == nullptr) {
    return fail(p.error_at(name_position, "unsupported scalar function `" + name + "`"));
  }
  p.take();  // (
  ScalarExpr::Function call{spec->function, {}};
  // Empty parentheses give zero arguments, and every entry's minimum refuses that: COALESCE()
  // fails with "at least one argument".
  if (p.peek_is(TokenKind::RParen)) {
    p.take();
  } else {
    while (true) {
      ZQ_ASSIGN_OR_RETURN(ScalarExpr arg, parse_scalar_expr(p, depth + 1));
      call.args.push_back(std::move(arg));
      if (!p.peek_is(TokenKind::Comma)) break;
      p.take();
    }
    ZQ_TRY(p.expect_token(TokenKind::RParen));
  }
  // Arity is checked only after every argument has parsed, so an argument error wins over a count
  // error; the message uses the name as written.
  if (call.args.size() < spec->min_args || call.args.size() > spec->max_args) {
    return fail(p.error_at(name_position, name + " expects " + spec->requirement));
  }
  return ScalarExpr{std::move(call)};
}

}  // namespace zq
