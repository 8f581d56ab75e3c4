// Finding the named persistent retrieval index a request asks for, and the checks that tie its
// definition to the request: same table and ID column as the SELECT, and the kind, columns,
// metric and dimensions the search needs; and the IDs of a current SELECT's rows that a search
// over the index admits.
//
// Only reads the database's retrieval index map; there is no fallback from a missing index to a
// transient one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "db/persistent_index.h"
#include "retrieval/retrieval_select.h"
#include "search/index_definition.h"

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

// The IDs of the SELECT's rows, ascending, each of which the index must hold. Query "Retrieval
// requires rows", "Missing retrieval column `{}`" (the first required column absent from the
// result), "Missing ID column", "Retrieval filter-ID limit exceeded" (over 10,000 rows), then per
// row in result order "Integer IDs required", "Duplicate retrieval ID", or Corruption
// "persistent retrieval: current SELECT and index IDs disagree" for an ID the index lacks.
Result<std::vector<int64_t>> collect_filter_ids(const RetrievalRows& rows,
                                                const PersistentRetrievalIndex& index,
                                                std::span<const std::string> required_columns);

}  // namespace zq
