// The two searches of a retrieval request over the rows its SELECT returned: BM25 full text and
// exact vector distance. Each first resolves the named index the request gives, if any, and
// checks its definition against the request; a SELECT that reads its table's current rows one
// for one is then answered from the index, searching only the documents of the rows it returned
// (ranked with the statistics of those documents alone). Otherwise a transient corpus or vector
// index is built from the rows for this call alone and searched. A named index is read in
// place, never copied or changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/database.h"
#include "retrieval/hits.h"
#include "retrieval/retrieval_select.h"
#include "search/index_definition.h"

namespace zq {

inline constexpr size_t kMaxEncodedVectorBytes = 65536;

// (ID, score) by score descending, ties by ascending ID; at most k.
Result<RankedIds> retrieve_full_text(const Database& db, const RetrievalRows& rows,
                                     std::string_view id_column,
                                     std::span<const std::string> text_columns,
                                     std::string_view query, uint64_t k,
                                     const std::optional<std::string>& index);

// (ID, distance) by distance ascending, ties by ascending ID; at most k. Each row's vector is a
// JSON array of numbers stored in a TEXT cell of at most 64 KiB.
Result<RankedIds> retrieve_vector(const Database& db, const RetrievalRows& rows,
                                  std::string_view id_column, std::string_view vector_column,
                                  std::span<const float> query, VectorMetric metric, uint64_t k,
                                  const std::optional<std::string>& index);

}  // namespace zq
