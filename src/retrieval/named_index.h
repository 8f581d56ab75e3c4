// Finding the named persistent retrieval index a request asks for, and the checks that tie its
// definition to the request: same table and ID column as the SELECT, and the kind, columns,
// metric and dimensions the search needs.
//
// Only reads the database's retrieval index map; there is no fallback from a missing index to a
// transient one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"
#include "retrieval/definition.h"
#include "retrieval/persistent_index.h"

namespace zq {

// nullptr when no name is given; Query "Invalid persistent index name" for a name of 0 or more
// than 256 bytes, "retrieval index `{}` does not exist" for an unknown one, and "Named retrieval
// index table/ID definition mismatch" when its table or ID column differs.
Result<const PersistentRetrievalIndex*> find_named_retrieval_index(
    const Database& db, const std::optional<std::string>& name, std::string_view table,
    std::string_view id_column);

// Query "Named full-text index column/kind definition mismatch" unless the index is full-text
// over exactly these columns in this order.
Status check_named_full_text_index(const PersistentRetrievalIndex& index,
                                   std::span<const std::string> text_columns);

// Query "Named vector index column/metric/dimensions definition mismatch" unless the index is a
// vector index over this column with this metric and `dimensions`.
Status check_named_vector_index(const PersistentRetrievalIndex& index,
                                std::string_view vector_column, VectorMetric metric,
                                uint64_t dimensions);

}  // namespace zq
