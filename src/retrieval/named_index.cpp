#include "retrieval/named_index.h"

#include <algorithm>
#include <unordered_set>
#include <variant>

namespace zq {
namespace {

// Rows of a current SELECT a search over a named index admits.
constexpr size_t kMaxFilterIds = 10000;

}  // namespace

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

Result<std::vector<int64_t>> collect_filter_ids(const RetrievalRows& rows,
                                                const PersistentRetrievalIndex& index,
                                                std::span<const std::string> required_columns) {
  const auto* result = std::get_if<RowsResult>(&rows.result);
  if (result == nullptr) return fail(DbError::query("Retrieval requires rows"));
  const std::vector<std::string>& columns = result->columns;
  for (const std::string& required : required_columns) {
    if (std::find(columns.begin(), columns.end(), required) == columns.end()) {
      return fail(DbError::query("Missing retrieval column `" + required + "`"));
    }
  }
  const auto id_at = std::find(columns.begin(), columns.end(), index.definition.id_column);
  if (id_at == columns.end()) return fail(DbError::query("Missing ID column"));
  const size_t id_column = static_cast<size_t>(id_at - columns.begin());
  if (result->rows.size() > kMaxFilterIds) {
    return fail(DbError::query("Retrieval filter-ID limit exceeded"));
  }

  std::vector<int64_t> ids;
  ids.reserve(result->rows.size());
  std::unordered_set<int64_t> seen;
  seen.reserve(result->rows.size());
  for (const std::vector<Value>& row : result->rows) {
    if (id_column >= row.size() || !row[id_column].is_int()) {
      return fail(DbError::query("Integer IDs required"));
    }
    const int64_t id = row[id_column].as_int();
    if (!seen.insert(id).second) return fail(DbError::query("Duplicate retrieval ID"));
    if (!index.sources.contains(id)) {
      return fail(DbError::corruption("persistent retrieval: current SELECT and index IDs disagree"));
    }
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace zq
