// VectorIndex: an in-memory map from signed 64-bit document IDs to fixed-length vectors of
// single-precision floats, with its validation rules and budgets, and exact top-k search under
// the cosine or squared Euclidean distance, over every vector or over a subset of IDs.
//
// There is no approximate structure, cache or precomputed norm: every search computes the
// distance to every eligible vector, in double precision, summing components in ascending order,
// so distances are the same on every machine. Components sit in one contiguous array; an erase
// moves the last vector into the freed place. Every failed operation leaves the index unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "search/vector_metric.h"

namespace zq {

inline constexpr uint64_t kMaxIndexVectors = 10000;
inline constexpr uint64_t kMaxIndexComponents = 4194304;
inline constexpr uint64_t kMaxVectorResults = 100;
inline constexpr uint64_t kMaxAllowedVectorIds = 10000;

enum class VectorError : uint8_t {
  Budget,         // "vector index exceeds its dimension, document or element budget"
  InvalidVector,  // "vectors must match dimensions and contain finite values; cosine vectors
                  //  must be nonzero"
};

const char* vector_error_text(VectorError error);

template <typename T>
using VectorResult = tl::expected<T, VectorError>;

struct VectorHit {
  int64_t id = 0;
  double distance = 0.0;
  bool operator==(const VectorHit&) const = default;
};

class VectorIndex {
 public:
  // REQUIRES: 1 <= dimensions <= 4096 (every creator checks this first).
  VectorIndex(uint64_t dimensions, VectorMetric metric);

  uint64_t dimensions() const { return dimensions_; }
  VectorMetric metric() const { return metric_; }
  size_t size() const { return ids_.size(); }
  bool contains(int64_t id) const { return slot_of_id_.count(id) != 0; }
  // The stored components of `id`, valid until the next change of the index.
  std::optional<std::span<const float>> find(int64_t id) const;
  // Every ID, ascending.
  std::vector<int64_t> ids() const;
  // Removes the vector of `id`; returns whether it was there.
  bool erase(int64_t id);
  // Makes room for `vectors` vectors (at most what the budgets admit), so that building an index
  // of a known size does not grow its storage step by step. Changes no content.
  void reserve(size_t vectors);

 private:
  friend VectorResult<void> insert_vector(VectorIndex&, int64_t, std::span<const float>);
  friend struct VectorScan;  // the searches' read access (search/vector_index.cpp)

  std::span<const float> vector_at(size_t slot) const {
    return {components_.data() + slot * dimensions_, static_cast<size_t>(dimensions_)};
  }

  uint64_t dimensions_;
  VectorMetric metric_;
  std::vector<int64_t> ids_;       // slot -> ID
  std::vector<float> components_;  // slot * dimensions_ ...
  std::unordered_map<int64_t, uint32_t> slot_of_id_;
};

// Checks the vector against the index (length, finite components, nonzero under cosine).
VectorResult<void> validate_vector(const VectorIndex& index, std::span<const float> components);

// Stores a copy of the vector under `id`, replacing any vector already there. InvalidVector for
// a vector that fails validation; Budget when the index would pass 10,000 vectors or 4,194,304
// components.
VectorResult<void> insert_vector(VectorIndex& index, int64_t id, std::span<const float> components);

// The k nearest vectors, distance ascending, equal distances by ascending ID. The query is
// validated first; k over 100 is Budget; k = 0 gives an empty list.
VectorResult<std::vector<VectorHit>> search_vectors(const VectorIndex& index,
                                                    std::span<const float> query, uint64_t k);

// The same over the vectors whose IDs are in `allowed`: more than 10,000 IDs, or an ID the
// index lacks, is InvalidVector. An empty set still validates the query and k.
// REQUIRES: `allowed` is strictly ascending.
VectorResult<std::vector<VectorHit>> search_vectors_filtered(const VectorIndex& index,
                                                             std::span<const float> query,
                                                             uint64_t k,
                                                             std::span<const int64_t> allowed);

// The distance between a stored vector and a query under `metric`.
// REQUIRES: both have the same length; under cosine, neither is all zeros.
double vector_distance(VectorMetric metric, std::span<const float> stored,
                       std::span<const float> query);

}  // namespace zq
