// VectorMetric: how the vector index measures the distance between two vectors. Stored as 0 and
// 1 in index definitions and envelopes, so the values are fixed.
#pragma once

#include <cstdint>

namespace zq {

// The most components a vector may have.
inline constexpr uint64_t kMaxVectorDimensions = 4096;

enum class VectorMetric : uint8_t { Cosine = 0, SquaredEuclidean = 1 };

// "cosine" or "squared_euclidean".
inline const char* vector_metric_name(VectorMetric metric) {
  return metric == VectorMetric::Cosine ? "cosine" : "squared_euclidean";
}

}  // namespace zq
