#include "retrieval/named_index.h"

#include <algorithm>
#include <variant>

namespace zq {

Result<const PersistentRetrievalIndex*> find_named_retrieval_index(
    const Database& db, const std::optional<std::string>& name, std::string_view table,
    std::string_view id_column) {
  if (!name) return nullptr;
  if (name->empty() || name->size() > kMaxRetrievalIdentifierBytes) {
    return fail(DbError::query("Invalid persistent index name"));
  }
  auto it = db.retrieval_indexes.find(*name);
  if (it == db.retrieval_indexes.end()) {
    return fail(DbError::query("retrieval index `" + *name + "` does not exist"));
  }
  const RetrievalIndexDefinition& definition = it->second.definition;
  if (definition.table != table || definition.id_column != id_column) {
    return fail(DbError::query("Named retrieval index table/ID definition mismatch"));
  }
  return &it->second;
}

Status check_named_full_text_index(const PersistentRetrievalIndex& index,
                                   std::span<const std::string> text_columns) {
  const auto* full_text = std::get_if<RetrievalIndexKind::FullText>(&index.definition.index.form);
  if (full_text == nullptr ||
      !std::equal(full_text->text_columns.begin(), full_text->text_columns.end(),
                  text_columns.begin(), text_columns.end())) {
    return fail(DbError::query("Named full-text index column/kind definition mismatch"));
  }
  return ok();
}

Status check_named_vector_index(const PersistentRetrievalIndex& index,
                                std::string_view vector_column, VectorMetric metric,
                                uint64_t dimensions) {
  const auto* vector = std::get_if<RetrievalIndexKind::Vector>(&index.definition.index.form);
  if (vector == nullptr || vector->vector_column != vector_column || vector->metric != metric ||
      vector->dimensions != dimensions) {
    return fail(DbError::query("Named vector index column/metric/dimensions definition mismatch"));
  }
  return ok();
}

}  // namespace zq
