#include "retrieval/named_index.h"

#include <algorithm>
#include <functional>
#include <utility>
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

namespace {

// The refusals of a walk in row order that stops at the first row failing, in turn, "Integer
// IDs required", "Duplicate retrieval ID" or the index lacking its ID; `leading` holds the IDs of
// the rows before the first of `row_count` rows whose ID is no Int. They are found instead from
// the IDs sorted with their row numbers (IDs already ascending need no sort), and the index's
// ascending IDs walked once alongside: the earliest row that fails is the one refused, and the
// checks of one row keep their order.
Result<std::vector<int64_t>> admit_filter_ids(std::span<const int64_t> leading, size_t row_count,
                                              const PersistentRetrievalIndex& index) {
  const size_t first_not_int = leading.size() < row_count ? leading.size() : row_count;
  size_t first_duplicate = row_count;
  size_t first_unknown = row_count;
  // Many IDs walk the index's ascending IDs once; a few are looked up one by one.
  const std::span<const int64_t> held_ids = index.sources.ids();
  const bool walk_sources = leading.size() * 8 >= held_ids.size();
  const int64_t* source = held_ids.data();
  const int64_t* const sources_end = source + held_ids.size();
  const auto held = [&](int64_t id) {
    if (!walk_sources) return std::binary_search(held_ids.begin(), held_ids.end(), id);
    while (source != sources_end && *source < id) ++source;
    return source != sources_end && *source == id;
  };
  std::vector<int64_t> ids;
  ids.reserve(leading.size());
  if (std::adjacent_find(leading.begin(), leading.end(), std::greater_equal<int64_t>()) ==
      leading.end()) {
    // Rows read in chain order usually come in ID order already: no repeat, and the first
    // unknown ID met is the earliest row's. The usual whole table holds exactly the index's IDs.
    const bool all_held = leading.size() == held_ids.size() &&
                          std::equal(leading.begin(), leading.end(), held_ids.begin());
    for (size_t row = 0; !all_held && row < leading.size() && first_unknown == row_count; ++row) {
      if (!held(leading[row])) first_unknown = row;
    }
    ids.assign(leading.begin(), leading.end());
  } else {
    std::vector<std::pair<int64_t, size_t>> by_id;  // (ID, row)
    by_id.reserve(leading.size());
    for (size_t row = 0; row < leading.size(); ++row) by_id.emplace_back(leading[row], row);
    std::sort(by_id.begin(), by_id.end());
    for (size_t i = 0; i < by_id.size(); ++i) {
      const auto [id, row] = by_id[i];
      if (i > 0 && by_id[i - 1].first == id) {
        // A later row of an ID already met (by_id[i - 1]'s row, or one before it).
        first_duplicate = std::min(first_duplicate, row);
        continue;
      }
      if (!held(id)) first_unknown = std::min(first_unknown, row);
      ids.push_back(id);
    }
  }
  const size_t first_refused = std::min({first_not_int, first_duplicate, first_unknown});
  if (first_refused == row_count) return ids;
  if (first_refused == first_not_int) return fail(DbError::query("Integer IDs required"));
  if (first_refused == first_duplicate) return fail(DbError::query("Duplicate retrieval ID"));
  return fail(DbError::corruption("persistent retrieval: current SELECT and index IDs disagree"));
}

}  // namespace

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
  if ((rows.ids ? rows.ids->rows : result->rows.size()) > kMaxFilterIds) {
    return fail(DbError::query("Retrieval filter-ID limit exceeded"));
  }

  if (rows.ids) return admit_filter_ids(rows.ids->ids, rows.ids->rows, index);
  std::vector<int64_t> leading;  // the IDs of the rows before the first without an Int ID
  leading.reserve(result->rows.size());
  for (const std::vector<Value>& row : result->rows) {
    if (id_column >= row.size() || !row[id_column].is_int()) break;
    leading.push_back(row[id_column].as_int());
  }
  return admit_filter_ids(leading, result->rows.size(), index);
}

}  // namespace zq
