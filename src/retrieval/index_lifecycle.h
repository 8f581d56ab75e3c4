// Creating and dropping named persistent retrieval indexes: a new index is built from the visible
// rows of its table and entered into the database's retrieval index map inside a transaction; a
// dropped one leaves the map the same way (its stored envelope stays in the blob store). Both
// begin with the guards of every write: a logged workspace outside a transaction and a read-only
// image are refused, and the manifest-durable flag is cleared.
#pragma once

#include <string_view>

#include "base/error.h"
#include "db/database.h"
#include "search/index_definition.h"

namespace zq {

inline constexpr size_t kMaxRetrievalIndexes = 16;

// After the guards and the definition's own checks: Schema "retrieval index `{}` already
// exists", ResourceLimit "at most 16 persistent retrieval indexes per database", then the build's
// errors (the map unchanged) and those of the transaction that enters the index.
Status create_retrieval_index(Database& db, const RetrievalIndexDefinition& definition);

// After the guards: Schema "retrieval index `{}` does not exist"; then the transaction's errors
// (a failed publish or commit rolls it back).
Status drop_retrieval_index(Database& db, std::string_view name);

}  // namespace zq
