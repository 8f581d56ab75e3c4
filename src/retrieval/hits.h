// Ranked hit lists and their JSON: the (document ID, score) list of a full-text search, the
// (document ID, distance) list of a vector search, their weighted reciprocal-rank fusion into
// RetrievalHits, and the compact JSON array a request answers with.
//
// Hit objects have their keys in ascending byte order; a document ID is written as a JSON
// string of its decimal form; a double in the shortest text that reads back as the same double
// (plain between 1e-5 and 1e16 with ".0" on integral values, exponent form outside). Pure data
// work: nothing here touches a database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zq {

// (document ID, score) or (document ID, distance), in the order the search returned them.
using RankedIds = std::vector<std::pair<int64_t, double>>;

inline constexpr double kRankFusionConstant = 60.0;

struct RetrievalHit {
  int64_t id = 0;
  std::optional<uint64_t> text_rank;
  double score = 0.0;
  std::optional<uint64_t> vector_rank;
  bool operator==(const RetrievalHit&) const = default;
};

// Weighted reciprocal-rank fusion: the hit at rank n (from 1) of the full-text list adds
// w / (n + 60) to its document's score when w > 0, that of the vector list (1 - w) / (n + 60)
// when w < 1. Sorted by score descending (IEEE total order), equal scores by ID ascending, cut
// to `limit`.
std::vector<RetrievalHit> fuse_ranked_lists(std::span<const std::pair<int64_t, double>> text,
                                            std::span<const std::pair<int64_t, double>> vector,
                                            double text_weight, uint64_t limit);

// [{"id":"7","score":1.25},...]
std::string build_full_text_hits(std::span<const std::pair<int64_t, double>> hits);
// [{"distance":0.5,"id":"7"},...]
std::string build_vector_hits(std::span<const std::pair<int64_t, double>> hits);
// [{"id":"7","score":0.016...,"text_rank":1,"vector_rank":null},...]
std::string build_hybrid_hits(std::span<const RetrievalHit> hits);

}  // namespace zq
