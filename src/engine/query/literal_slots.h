// Literal slots: the Values of a parsed statement that the grammar read as literals, in the
// order it read them, so a caller can put other values in their place without parsing again.
//
// Covers the row writes (INSERT, UPDATE, DELETE) and a SELECT's WHERE predicate. Collects
// pointers into the statement it is given and keeps nothing; changes nothing itself.
#pragma once

#include <vector>

#include "engine/query/statement.h"
#include "storage/value.h"

namespace zq {

// Appends to `slots` the literal Values of `statement` in reading order and returns true, or
// returns false for a kind it does not cover. A SELECT yields only its WHERE literals: a caller
// compares the number collected with the number the parse read, and a difference means
// literals sit elsewhere (items, HAVING).
bool collect_literal_slots(Statement& statement, std::vector<Value*>& slots);

}  // namespace zq
