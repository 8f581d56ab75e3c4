/*
 * Fuses a full-text ranking and a vector ranking into one score per document, and writes any of
 * the three hit lists as a compact JSON array. fuse_ranked_lists gathers hits in a map keyed by
 * ID, so each document appears once before the sort. The builders only serialize what they
 * receive, in order, through JsonWriter.
 */
#include "retrieval/hits.h"

#include <algorithm>
#include <compare>
#include <map>

#include "json/json_writer.h"

namespace zq {

namespace {

void write_id(JsonWriter& out, int64_t id) {
  out.key("id");
  out.write_string(std::to_string(id));
}

void write_rank(JsonWriter& out, const std::optional<uint64_t>& rank) {
  if (rank) {
    out.write_u64(*rank);
  } else {
    // A missing rank becomes null. Either the document was absent from that list, or the list was
    // skipped because of its weight.
    out.write_null();
  }
}

}  // namespace

std::vector<RetrievalHit> fuse_ranked_lists(std::span<const std::pair<int64_t, double>> text,
                                            std::span<const std::pair<int64_t, double>> vector,
                                            double text_weight, uint64_t limit) {
  std::map<int64_t, RetrievalHit> fused;
  auto entry = [&](int64_t id) -> RetrievalHit& {
    // try_emplace value-initializes a new hit with ID 0 and no ranks, so the real ID is set only
    // on first insertion.
    auto [it, inserted] = fused.try_emplace(id);
    if (inserted) it->second.id = id;
    return it->second;
  };
  // Example: with weight 0.5, document 7 at rank 1 of the text list and rank 2 of the vector list
  // scores 0.5/61 + 0.5/62 ≈ 0.01626. It gets text_rank 1 and vector_rank 2.
  if (text_weight > 0.0) {
    uint64_t n = 0;
    // n is the position in the list, so an ID listed twice adds to its score twice and keeps the
    // later rank.
    for (const auto& [id, score] : text) {
      ++n;
      RetrievalHit& hit = entry(id);
      hit.score += text_weight / (static_cast<double>(n) + kRankFusionConstant);
      hit.text_rank = n;
    }
  }
  if (text_weight < 1.0) {
    uint64_t n = 0;
    for (const auto& [id, distance] : vector) {
      ++n;
      RetrievalHit& hit = entry(id);
      hit.score += (1.0 - text_weight) / (static_cast<double>(n) + kRankFusionConstant);
      hit.vector_rank = n;
    }
  }
  std::vector<RetrievalHit> hits;
  hits.reserve(fused.size());
  for (auto& [id, hit] : fused) hits.push_back(hit);
  // strong_order(b, a) < 0 puts the larger score first. IDs are unique after the map, so the ID
  // tiebreak makes the order total.
  std::stable_sort(hits.begin(), hits.end(), [](const RetrievalHit& a, const RetrievalHit& b) {
    const std::strong_ordering order = std::strong_order(b.score, a.score);
    if (order != 0) return order < 0;
    return a.id < b.id;
  });
  // A limit of 0 yields an empty list.
  if (hits.size() > limit) hits.resize(static_cast<size_t>(limit));
  return hits;
}

std::string build_full_text_hits(std::span<const std::pair<int64_t, double>> hits) {
  JsonWriter out(16 + hits.size() * 48);
  out.begin_array();
  for (const auto& [id, score] : hits) {
    out.begin_object();
    write_id(out, id);
    out.key("score");
    out.write_double(score);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

std::string build_vector_hits(std::span<const std::pair<int64_t, double>> hits) {
  JsonWriter out(16 + hits.size() * 48);
  out.begin_array();
  for (const auto& [id, distance] : hits) {
    out.begin_object();
    // distance is written before id to keep the object's keys in ascending byte order.
    out.key("distance");
    out.write_double(distance);
    write_id(out, id);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

std::string build_hybrid_hits(std::span<const RetrievalHit> hits) {
  JsonWriter out(16 + hits.size() * 80);
  out.begin_array();
  for (const RetrievalHit& hit : hits) {
    out.begin_object();
    write_id(out, hit.id);
    out.key("score");
    out.write_double(hit.score);
    out.key("text_rank");
    write_rank(out, hit.text_rank);
    out.key("vector_rank");
    write_rank(out, hit.vector_rank);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace zq
