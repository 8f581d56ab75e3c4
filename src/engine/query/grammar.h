// The grammar rules of the SQL front end, one group per source file, all reading through the
// statement's Parser. Internal to engine/query: callers use parse_statement.
//
//   parse_select.cpp      SELECT (items, joins, clauses, HAVING)
//   parse_predicate.cpp   WHERE/CHECK predicates and scalar expressions
//   parse_definition.cpp  CREATE TABLE, CREATE INDEX, DROP
//   parse_write.cpp       INSERT, UPDATE, DELETE
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/query/parser.h"

namespace zq {

// A left-associative chain `operand {keyword operand}` (a OR b OR c is Or(Or(a, b), c)). Each
// keyword counts one predicate node, reported at the keyword.
template <typename Node, typename ParseOperand, typename Combine>
Result<Node> parse_keyword_chain(Parser& p, std::string_view keyword, ParseOperand&& operand,
                                 Combine&& combine) {
  ZQ_ASSIGN_OR_RETURN(Node left, operand(p));
  while (p.peek_keyword(keyword)) {
    ZQ_TRY(p.count_predicate_node(p.take().position));
    ZQ_ASSIGN_OR_RETURN(Node right, operand(p));
    left = combine(std::move(left), std::move(right));
  }
  return left;
}

// SELECT, from the token after the word SELECT: a SelectSimple or SelectJoin statement.
Result<Statement> parse_select(Parser& p);

// Predicates: OR level, AND level, one term.
Result<Predicate> parse_predicate(Parser& p);
Result<Predicate> parse_and_predicate(Parser& p);
Result<Predicate> parse_predicate_term(Parser& p);
// A scalar expression at nesting `depth` (0 for a SELECT item).
Result<ScalarExpr> parse_scalar_expr(Parser& p, uint64_t depth);

// CREATE and DROP, from the token after the first word.
Result<Statement> parse_create(Parser& p);
Result<Statement> parse_drop(Parser& p);

// INSERT, UPDATE and DELETE, from the token after the first word.
Result<Statement> parse_insert(Parser& p);
Result<Statement> parse_update(Parser& p);
Result<Statement> parse_delete(Parser& p);

}  // namespace zq
