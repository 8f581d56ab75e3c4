#include "retrieval/catalog_seam.h"

#include "base/fault.h"
#include "json/json_expect.h"

namespace zq {

JsonResult<std::vector<Descriptor>> read_bounded_descriptor_list(const JsonNode& node) {
  if (!node.is_array())
    return json_fail(invalid_type(node, "a sequence containing at most 16 entries"));
  if (node.size() != 0) {
    return json_fail(JsonError("persistent retrieval descriptors are not supported by this build",
                               node.begin_position()));
  }
  return std::vector<Descriptor>();
}

void write_descriptor_json(const Descriptor&, JsonWriter&) {
  raise_internal_fault(__FILE__, __LINE__, "no persistent retrieval descriptor exists yet");
}

Status validate_retrieval_catalog(const Manifest& manifest) {
  ZQ_INVARIANT(manifest.retrieval_indexes.empty(), "the manifest reader lists no descriptor yet");
  return ok();
}

Status verify_retrieval_blob_file(const std::filesystem::path&, const Manifest& manifest) {
  ZQ_INVARIANT(manifest.retrieval_indexes.empty(), "the manifest reader lists no descriptor yet");
  return ok();
}

Result<std::map<std::string, PersistentRetrievalIndex, std::less<>>> load_retrieval_indexes(
    PageCache&, const BlobStore&, const TableMap&, const Manifest& manifest) {
  ZQ_INVARIANT(manifest.retrieval_indexes.empty(), "the manifest reader lists no descriptor yet");
  return std::map<std::string, PersistentRetrievalIndex, std::less<>>();
}

Status publish_retrieval_indexes(Database& db) {
  ZQ_INVARIANT(db.retrieval_indexes.empty(), "no persistent retrieval index exists yet");
  return ok();
}

Result<std::vector<Descriptor>> collect_retrieval_descriptors(const Database& db) {
  ZQ_INVARIANT(db.retrieval_indexes.empty(), "no persistent retrieval index exists yet");
  return std::vector<Descriptor>();
}

std::vector<RetrievalIndexStatus> collect_retrieval_index_statuses(const Database& db) {
  ZQ_INVARIANT(db.retrieval_indexes.empty(), "no persistent retrieval index exists yet");
  return {};
}

void write_retrieval_index_status_json(const RetrievalIndexStatus&, JsonWriter&) {
  raise_internal_fault(__FILE__, __LINE__, "no persistent retrieval index exists yet");
}

}  // namespace zq
