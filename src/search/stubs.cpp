// Placeholder bodies for the retrieval core's interface; replaced by the real implementations.
#include "search/bm25.h"
#include "search/tokenizer.h"
#include "search/vector_index.h"
#include "search/vector_text.h"

namespace zq {

// Bounds maps to its own text; every other value maps to the InvalidInput text.
const char* full_text_error_text(FullTextError e) {
  return e == FullTextError::Bounds ? "full-text input exceeds its configured bounds"
                                    : "expected unique integer document IDs and text columns";
}
uint64_t hash_term(std::string_view) { return 0; }
void TermTable::insert(uint64_t, uint32_t) {}
void TermTable::erase(uint64_t, uint32_t) {}
std::vector<int64_t> TextCorpus::document_ids() const { return {}; }
std::optional<TextDocument> TextCorpus::document(int64_t) const { return std::nullopt; }
std::vector<std::string> TextCorpus::vocabulary() const { return {}; }
uint64_t TextCorpus::document_frequency(std::string_view) const { return 0; }
FullTextResult<void> add_text_document(TextCorpus&, int64_t, std::string_view) {
  return full_text_fail(FullTextError::Bounds);
}
bool remove_text_document(TextCorpus&, int64_t) { return false; }
FullTextResult<TextCorpus> build_text_corpus(const QueryResult&, std::string_view,
                                             std::span<const std::string>) {
  return full_text_fail(FullTextError::InvalidInput);
}
FullTextResult<std::vector<TextHit>> search_full_text(const TextCorpus&, std::string_view,
                                                      uint64_t) {
  return std::vector<TextHit>();
}
FullTextResult<std::vector<TextHit>> search_full_text_filtered(const TextCorpus&, std::string_view,
                                                               uint64_t,
                                                               std::span<const int64_t>) {
  return std::vector<TextHit>();
}
// Budget maps to its own text; every other VectorError maps to the dimension and finiteness text.
const char* vector_error_text(VectorError e) {
  return e == VectorError::Budget
             ? "vector index exceeds its dimension, document or element budget"
             : "vectors must match dimensions and contain finite values; cosine vectors must be "
               "nonzero";
}
// Only records the dimension count and metric.
VectorIndex::VectorIndex(uint64_t dimensions, VectorMetric metric)
    : dimensions_(dimensions), metric_(metric) {}
std::optional<std::span<const float>> VectorIndex::find(int64_t) const { return std::nullopt; }
std::vector<int64_t> VectorIndex::ids() const { return {}; }
bool VectorIndex::erase(int64_t) { return false; }
VectorResult<void> validate_vector(const VectorIndex&, std::span<const float>) { return {}; }
VectorResult<void> insert_vector(VectorIndex&, int64_t, std::span<const float>) {
  return tl::unexpected(VectorError::Budget);
}
VectorResult<std::vector<VectorHit>> search_vectors(const VectorIndex&, std::span<const float>,
                                                    uint64_t) {
  return std::vector<VectorHit>();
}
VectorResult<std::vector<VectorHit>> search_vectors_filtered(const VectorIndex&,
                                                             std::span<const float>, uint64_t,
                                                             std::span<const int64_t>) {
  return std::vector<VectorHit>();
}
double vector_distance(VectorMetric, std::span<const float>, std::span<const float>) { return 0; }
JsonResult<std::vector<float>> read_vector_json_text(std::string_view) {
  return std::vector<float>();
}
// Wraps the JSON error's own text in a Query DbError.
DbError vector_json_error(const JsonError& error) { return DbError::query(error.to_string()); }
JsonResult<std::vector<float>> read_bounded_component_list(const JsonNode&) {
  return std::vector<float>();
}
Result<std::vector<float>> parse_index_vector_text(std::string_view, uint64_t) {
  return std::vector<float>();
}

}  // namespace zq
