// The grammar rules of the SQL front end, one group per source file, all reading through the
// statement's Parser. Internal to engine/query: callers use parse_statement.
//
//   parse_select.cpp      SELECT (items, joins, clauses, HAVING)
//   parse_predicate.cpp   WHERE/CHECK predicates and scalar expressions
//   parse_definition.cpp  CREATE TABLE, CREATE INDEX, DROP
//   parse_write.cpp       INSERT, UPDATE, DELETE
#pragma once

#include <cstdint>

#include "engine/query/parser.h"

namespace zq {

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
