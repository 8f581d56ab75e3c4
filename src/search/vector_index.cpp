/*
 * Stores vectors of one fixed dimension in two parallel dense arrays, ids_ and components_ (one
 * row of components per slot), with a map from ID to slot, and ranks them against a query by
 * squared Euclidean or cosine distance. insert_vector validates the vector and checks the budgets
 * before it changes anything, then overwrites an existing row in place or appends a new one. erase
 * moves the last slot into the hole so that slots stay dense. Searches validate the query, turn
 * IDs into slots, score the slots through VectorScan in blocks of four, and keep the k nearest by
 * distance, then by ID.
 */
#include "search/vector_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fault.h"

namespace zq {

const char* vector_error_text(VectorError error) {
  switch (error) {
    case VectorError::Budget:
      return "vector index exceeds its dimension, document or element budget";
    case VectorError::InvalidVector:
      return "vectors must match dimensions and contain finite values; cosine vectors must be "
             "nonzero";
  }
  // Reached only when `error` holds a value outside the enumerators.
  return "";
}

VectorIndex::VectorIndex(uint64_t dimensions, VectorMetric metric)
    : dimensions_(dimensions), metric_(metric) {
  // A zero would break the budget arithmetic, which divides kMaxIndexComponents by dimensions_ in
  // reserve.
  ZQ_INVARIANT(dimensions >= 1 && dimensions <= kMaxVectorDimensions,
               "a vector index has 1 to 4096 dimensions");
}

std::optional<std::span<const float>> VectorIndex::find(int64_t id) const {
  const auto it = slot_of_id_.find(id);
  if (it == slot_of_id_.end()) return std::nullopt;
  return vector_at(it->second);
}

std::vector<int64_t> VectorIndex::ids() const {
  // ids_ is in slot order, which erase scrambles, so the result is a sorted copy.
  std::vector<int64_t> sorted = ids_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

bool VectorIndex::erase(int64_t id) {
  const auto it = slot_of_id_.find(id);
  if (it == slot_of_id_.end()) return false;
  const size_t slot = it->second;
  slot_of_id_.erase(it);
  const size_t last = ids_.size() - 1;
  // Swap with the last slot: with IDs [a, b, c], erasing a copies c's ID and row into slot 0 and
  // repoints c's map entry to 0, and then the last slot is dropped. When the erased slot is
  // already last, nothing moves.
  if (slot != last) {
    ids_[slot] = ids_[last];
    std::memcpy(components_.data() + slot * dimensions_, components_.data() + last * dimensions_,
                dimensions_ * sizeof(float));
    slot_of_id_[ids_[slot]] = static_cast<uint32_t>(slot);
  }
  ids_.pop_back();
  components_.resize(ids_.size() * dimensions_);
  return true;
}

VectorResult<void> validate_vector(const VectorIndex& index, std::span<const float> components) {
  if (components.size() != index.dimensions()) return tl::unexpected(VectorError::InvalidVector);
  bool nonzero = false;
  for (float c : components) {
    uint32_t bits;
    std::memcpy(&bits, &c, sizeof(bits));
    // An exponent of all ones means an infinity or a NaN, and both are rejected.
    if ((bits & 0x7F800000u) == 0x7F800000u) return tl::unexpected(VectorError::InvalidVector);
    // Masking off the sign bit lets -0.0 (bits 0x80000000) count as zero, like +0.0.
    nonzero |= (bits & 0x7FFFFFFFu) != 0;
  }
  // A cosine distance divides by the vector's norm, so an all-zero vector cannot be scored.
  if (index.metric() == VectorMetric::Cosine && !nonzero) {
    return tl::unexpected(VectorError::InvalidVector);
  }
  return {};
}

void VectorIndex::reserve(size_t vectors) {
  // Reserves no more than the budgets could ever admit, however large the requested count is.
  const uint64_t admitted =
      std::min<uint64_t>({vectors, kMaxIndexVectors, kMaxIndexComponents / dimensions_});
  ids_.reserve(admitted);
  components_.reserve(admitted * dimensions_);
  slot_of_id_.reserve(admitted);
}

VectorResult<void> insert_vector(VectorIndex& index, int64_t id,
                                 std::span<const float> components) {
  if (auto valid = validate_vector(index, components); !valid) return valid;
  const auto existing = index.slot_of_id_.find(id);
  // The count after the insert: a replacement does not grow it. This lets a replacement pass even
  // when the index is already at its budget.
  const uint64_t count = index.ids_.size() + (existing == index.slot_of_id_.end() ? 1 : 0);
  // Both checks run before any change, so a failed insert leaves the index as it was.
  if (count > kMaxIndexVectors || index.dimensions_ * count > kMaxIndexComponents) {
    return tl::unexpected(VectorError::Budget);
  }
  if (existing != index.slot_of_id_.end()) {
    // The ID keeps its slot; only its row of components is overwritten.
    std::copy(
        components.begin(), components.end(),
        index.components_.begin() + static_cast<ptrdiff_t>(existing->second * index.dimensions_));
    return {};
  }
  // The new slot is the current size, recorded before the push_back grows ids_.
  index.slot_of_id_.emplace(id, static_cast<uint32_t>(index.ids_.size()));
  index.ids_.push_back(id);
  index.components_.insert(index.components_.end(), components.begin(), components.end());
  return {};
}

namespace {

double sum_of_squares(std::span<const float> v) {
  double sum = 0.0;
  for (float c : v) {
    const double x = c;
    sum += x * x;
  }
  return sum;
}

double cosine_from(double dot, double stored_squares, double query_norm) {
  const double d = 1.0 - dot / (std::sqrt(stored_squares) * query_norm);
  // Rounding can push 1 - cos slightly outside [0, 2]. For two identical vectors, dot / norms may
  // come out just above 1, and the clamp turns the tiny negative result into 0.
  return std::min(2.0, std::max(0.0, d));
}

// Distances of a block of kLanes stored vectors to one query. Each vector's sums run in
// ascending component order on their own; doing several vectors side by side only overlaps
// independent additions, so every distance is bit for bit that of vector_distance.
constexpr size_t kLanes = 4;

// Four vectors as four plain pointers and plain sums, so that the sums stay in registers.
void squared_euclidean_block(const float* s0, const float* s1, const float* s2, const float* s3,
                             const float* query, size_t dims, double* out) {
  double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
  for (size_t i = 0; i < dims; ++i) {
    const double q = query[i];
    const double d0 = static_cast<double>(s0[i]) - q;
    const double d1 = static_cast<double>(s1[i]) - q;
    const double d2 = static_cast<double>(s2[i]) - q;
    const double d3 = static_cast<double>(s3[i]) - q;
    e0 += d0 * d0;
    e1 += d1 * d1;
    e2 += d2 * d2;
    e3 += d3 * d3;
  }
  out[0] = e0;
  out[1] = e1;
  out[2] = e2;
  out[3] = e3;
}

void cosine_block(const float* s0, const float* s1, const float* s2, const float* s3,
                  const float* query, size_t dims, double query_norm, double* out) {
  // The stored vectors' squares are summed in the same ascending pass as the dot products; the
  // query's norm arrives already computed, once per search.
  double dot0 = 0.0, dot1 = 0.0, dot2 = 0.0, dot3 = 0.0;
  double sq0 = 0.0, sq1 = 0.0, sq2 = 0.0, sq3 = 0.0;
  for (size_t i = 0; i < dims; ++i) {
    const double q = query[i];
    const double a = s0[i], b = s1[i], c = s2[i], d = s3[i];
    dot0 += q * a;
    dot1 += q * b;
    dot2 += q * c;
    dot3 += q * d;
    sq0 += a * a;
    sq1 += b * b;
    sq2 += c * c;
    sq3 += d * d;
  }
  out[0] = cosine_from(dot0, sq0, query_norm);
  out[1] = cosine_from(dot1, sq1, query_norm);
  out[2] = cosine_from(dot2, sq2, query_norm);
  out[3] = cosine_from(dot3, sq3, query_norm);
}

int64_t total_order_key(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // For a negative double, bits >> 63 is -1; shifted as unsigned, this gives 0x7FFF...F, which
  // flips every bit but the sign. Signed integer order then matches numeric order, so -1.0 sorts
  // below -0.5, and -0.0 sorts below +0.0.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// Distance ascending, then ID ascending; IDs are unique, so a partial selection gives exactly
// the first k of a stable sort in ID order.
void keep_nearest(std::vector<VectorHit>& hits, uint64_t k) {
  auto nearer = [](const VectorHit& a, const VectorHit& b) {
    const int64_t ka = total_order_key(a.distance);
    const int64_t kb = total_order_key(b.distance);
    if (ka != kb) return ka < kb;
    return a.id < b.id;
  };
  // A partial sort is used only when there are more hits than k; otherwise every hit is kept and
  // sorted.
  if (hits.size() > k) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(k), hits.end(), nearer);
    hits.resize(k);
  } else {
    std::sort(hits.begin(), hits.end(), nearer);
  }
}

}  // namespace

double vector_distance(VectorMetric metric, std::span<const float> stored,
                       std::span<const float> query) {
  // The lengths are checked here because the loops below index both spans by the stored vector's
  // size.
  ZQ_INVARIANT(stored.size() == query.size(), "compared vectors have one length");
  if (metric == VectorMetric::SquaredEuclidean) {
    double sum = 0.0;
    for (size_t i = 0; i < stored.size(); ++i) {
      const double d = static_cast<double>(stored[i]) - static_cast<double>(query[i]);
      sum += d * d;
    }
    return sum;
  }
  double dot = 0.0;
  for (size_t i = 0; i < stored.size(); ++i) {
    dot += static_cast<double>(query[i]) * static_cast<double>(stored[i]);
  }
  // The stored vector's squares are passed unrooted, and the query's are rooted into its norm,
  // matching what cosine_block passes to cosine_from.
  return cosine_from(dot, sum_of_squares(stored), std::sqrt(sum_of_squares(query)));
}

// The searches' read access to the stored vectors.
struct VectorScan {
  // Distances of the vectors in `slots` to the query, as hits.
  static void score(const VectorIndex& index, std::span<const uint32_t> slots,
                    std::span<const float> query, std::vector<VectorHit>& hits) {
    const size_t dims = index.dimensions_;
    // Computed once per search, rather than once per vector.
    const double query_norm = std::sqrt(sum_of_squares(query));
    hits.resize(slots.size());
    size_t i = 0;
    // Full blocks of four go through the block kernels, and the remainder is scored one vector at
    // a time. With 10 slots, slots 0 to 7 form two blocks and slots 8 and 9 go through
    // vector_distance.
    for (; i + kLanes <= slots.size(); i += kLanes) {
      const float* base = index.components_.data();
      const float* s0 = base + slots[i] * dims;
      const float* s1 = base + slots[i + 1] * dims;
      const float* s2 = base + slots[i + 2] * dims;
      const float* s3 = base + slots[i + 3] * dims;
      double out[kLanes];
      if (index.metric_ == VectorMetric::SquaredEuclidean) {
        squared_euclidean_block(s0, s1, s2, s3, query.data(), dims, out);
      } else {
        cosine_block(s0, s1, s2, s3, query.data(), dims, query_norm, out);
      }
      for (size_t lane = 0; lane < kLanes; ++lane) {
        hits[i + lane] = VectorHit{index.ids_[slots[i + lane]], out[lane]};
      }
    }
    for (; i < slots.size(); ++i) {
      hits[i] = VectorHit{index.ids_[slots[i]],
                          vector_distance(index.metric_, index.vector_at(slots[i]), query)};
    }
  }

  // Callers check contains first, so `at` always finds the ID here.
  static uint32_t slot_of(const VectorIndex& index, int64_t id) { return index.slot_of_id_.at(id); }
};

VectorResult<std::vector<VectorHit>> search_vectors(const VectorIndex& index,
                                                    std::span<const float> query, uint64_t k) {
  // The query is validated before k is checked, so a bad query reports InvalidVector even when k
  // is also too large.
  if (auto valid = validate_vector(index, query); !valid) return tl::unexpected(valid.error());
  if (k > kMaxVectorResults) return tl::unexpected(VectorError::Budget);
  std::vector<VectorHit> hits;
  // k == 0 returns no hits without scanning the index.
  if (k == 0) return hits;
  // Slots 0 to size - 1 cover every stored vector.
  std::vector<uint32_t> slots(index.size());
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint32_t>(i);
  VectorScan::score(index, slots, query, hits);
  keep_nearest(hits, k);
  return hits;
}

VectorResult<std::vector<VectorHit>> search_vectors_filtered(const VectorIndex& index,
                                                             std::span<const float> query,
                                                             uint64_t k,
                                                             std::span<const int64_t> allowed) {
  // The allowed list is bounded, and a single ID missing from the index fails the whole search.
  if (allowed.size() > kMaxAllowedVectorIds) return tl::unexpected(VectorError::InvalidVector);
  std::vector<uint32_t> slots;
  slots.reserve(allowed.size());
  for (size_t i = 0; i < allowed.size(); ++i) {
    // Strict ascent rules out duplicate IDs, so no vector is scored twice.
    ZQ_INVARIANT(i == 0 || allowed[i - 1] < allowed[i], "allowed IDs are strictly ascending");
    if (!index.contains(allowed[i])) return tl::unexpected(VectorError::InvalidVector);
    slots.push_back(VectorScan::slot_of(index, allowed[i]));
  }
  // Unlike search_vectors, this validates the allowed IDs before the query.
  if (auto valid = validate_vector(index, query); !valid) return tl::unexpected(valid.error());
  if (k > kMaxVectorResults) return tl::unexpected(VectorError::Budget);
  std::vector<VectorHit> hits;
  if (k == 0) return hits;
  // The slots follow the allowed IDs' order, which does not matter because keep_nearest sorts the
  // hits.
  VectorScan::score(index, slots, query, hits);
  keep_nearest(hits, k);
  return hits;
}

}  // namespace zq
