// RetrievalRequest: one ranked search asked for as a JSON text (full-text, vector or hybrid),
// its reader and the numeric bounds each kind must meet before any row is read.
//
// The reader takes the request as an object tagged by "kind" (the tag may be any key) or as an
// array whose first element is the tag and whose further elements are the fields in declaration
// order. Every failure is Query with the reader's text: syntax errors and the errors of the tag
// and the top-level shape end with " at line {} column {}"; field-level errors carry no position.
// A request owns everything it holds; `params` keeps each parameter's JSON as read (compact
// text), for the SQL run to convert or refuse. Nothing here looks at a database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "search/index_definition.h"

namespace zq {

inline constexpr size_t kMaxRetrievalRequestBytes = 131072;
inline constexpr uint64_t kMaxRetrievalHits = 100;
inline constexpr size_t kMaxRetrievalQueryBytes = 1024;

struct RetrievalRequest {
  struct FullText {
    std::string sql;
    std::vector<std::string> params;  // each the compact JSON text of one value
    std::string id_column;
    std::vector<std::string> text_columns;
    std::string query;
    uint64_t limit = 0;
    std::optional<std::string> index;
    bool operator==(const FullText&) const = default;
  };
  struct Vector {
    std::string sql;
    std::vector<std::string> params;
    std::string id_column;
    std::string vector_column;
    std::vector<float> query;
    VectorMetric metric = VectorMetric::Cosine;
    uint64_t limit = 0;
    std::optional<std::string> index;
    bool operator==(const Vector&) const = default;
  };
  struct Hybrid {
    std::string sql;
    std::vector<std::string> params;
    std::string id_column;
    std::vector<std::string> text_columns;
    std::string vector_column;
    std::string query;
    std::vector<float> vector_query;
    VectorMetric metric = VectorMetric::Cosine;
    double text_weight = 0.0;
    uint64_t candidate_limit = 0;
    uint64_t limit = 0;
    std::optional<std::string> text_index;
    std::optional<std::string> vector_index;
    bool operator==(const Hybrid&) const = default;
  };

  std::variant<FullText, Vector, Hybrid> form;
  bool operator==(const RetrievalRequest&) const = default;
};

// Reads exactly one request from `text` (size is the caller's check).
Result<RetrievalRequest> deserialize_retrieval_request(std::string_view text);

// The bounds of the request's kind: Query "Invalid full-text bounds", "At most 100 vector
// results" or "Invalid hybrid search bounds or weight".
Status check_retrieval_request_bounds(const RetrievalRequest& request);

}  // namespace zq
