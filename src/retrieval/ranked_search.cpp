/*
 * Implements both searches over one path. The named index is resolved and its definition checked
 * first. A current SELECT is then answered from the index's body, a TextCorpus or VectorIndex held
 * in a variant, restricted to the IDs collect_filter_ids admits. Every other case builds a
 * transient corpus or vector index from the returned rows. Errors from the search library become
 * Query errors through the two mapping helpers. Hits are reshaped into RankedIds pairs without
 * reordering, so the order the search returned is the order the caller gets.
 */
#include "retrieval/ranked_search.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "retrieval/named_index.h"
#include "search/bm25.h"
#include "search/text_corpus.h"
#include "search/vector_index.h"
#include "search/vector_text.h"

namespace zq {

namespace {

// Search-library failures, such as a bad query or an over-budget request, reach the caller as
// Query errors carrying the library's own text, never as corruption.
DbError full_text_query_error(FullTextError error) {
  return DbError::query(full_text_error_text(error));
}

DbError vector_query_error(VectorError error) {
  return DbError::query(vector_error_text(error));
}

// Keeps the hits in the order the search returned them; only each (id, score) is copied into the
// pair form.
RankedIds ranked_text_hits(const std::vector<TextHit>& hits) {
  RankedIds ranked;
  ranked.reserve(hits.size());
  for (const TextHit& hit : hits) ranked.emplace_back(hit.id, hit.score);
  return ranked;
}

// Same as for text hits, with the distance standing where the score does.
RankedIds ranked_vector_hits(const std::vector<VectorHit>& hits) {
  RankedIds ranked;
  ranked.reserve(hits.size());
  for (const VectorHit& hit : hits) ranked.emplace_back(hit.id, hit.distance);
  return ranked;
}

// The first result column named `name`, bytewise.
std::optional<size_t> find_column(const RowsResult& rows, std::string_view name) {
  // Linear scan; when a result repeats a column name, the leftmost one wins.
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    if (rows.columns[i] == name) return i;
  }
  return std::nullopt;
}

Result<RankedIds> transient_vector_search(const RetrievalRows& rows, std::string_view id_column,
                                          std::string_view vector_column,
                                          std::span<const float> query, VectorMetric metric,
                                          uint64_t k) {
  // An empty or oversized query fails with Budget before any index is built, because the query's
  // length sets the index's dimension count.
  if (query.empty() || query.size() > kMaxVectorDimensions) {
    return fail(vector_query_error(VectorError::Budget));
  }
  // Sized by the query, so each row's vector is inserted into an index of the query's dimension
  // count.
  VectorIndex index(query.size(), metric);
  // The query is validated before any row is read.
  auto checked = validate_vector(index, query);
  if (!checked) return fail(vector_query_error(checked.error()));

  // A result without rows is refused only after the query has passed validation, so a bad query is
  // reported first.
  const auto* result = std::get_if<RowsResult>(&rows.result);
  if (result == nullptr) return fail(DbError::query("Retrieval requires rows"));
  const std::optional<size_t> id_at = find_column(*result, id_column);
  if (!id_at) return fail(DbError::query("Missing ID column"));
  const std::optional<size_t> vector_at = find_column(*result, vector_column);
  if (!vector_at) return fail(DbError::query("Missing vector column"));

  // Reserved to the row count so that inserting every row never rehashes.
  std::unordered_set<int64_t> seen;
  seen.reserve(result->rows.size());
  index.reserve(result->rows.size());
  for (const std::vector<Value>& row : result->rows) {
    const Value& id = row[*id_at];
    // Each row is checked in turn: integer ID, unseen ID, TEXT cell, size, JSON parse, then
    // insert. The first row failing any check ends the whole search with that check's error.
    if (!id.is_int()) return fail(DbError::query("Integer IDs required"));
    if (!seen.insert(id.as_int()).second) return fail(DbError::query("Duplicate retrieval ID"));
    const Value& cell = row[*vector_at];
    if (!cell.is_text()) return fail(DbError::query("Vectors must be JSON arrays stored in TEXT"));
    const std::string_view text = cell.as_text();
    // The size is checked before parsing, so oversized text is never parsed; exactly 65536 bytes
    // is still accepted.
    if (text.size() > kMaxEncodedVectorBytes) {
      return fail(DbError::query("Encoded vector exceeds 64 KiB"));
    }
    JsonResult<std::vector<float>> components = read_vector_json_text(text);
    if (!components) return fail(vector_json_error(components.error()));
    auto inserted = insert_vector(index, id.as_int(), *components);
    if (!inserted) return fail(vector_query_error(inserted.error()));
  }
  // Searched only after every row is inserted, so k ranks across the whole result.
  auto hits = search_vectors(index, query, k);
  if (!hits) return fail(vector_query_error(hits.error()));
  return ranked_vector_hits(*hits);
}

}  // namespace

Result<RankedIds> retrieve_full_text(const Database& db, const RetrievalRows& rows,
                                     std::string_view id_column,
                                     std::span<const std::string> text_columns,
                                     std::string_view query, uint64_t k,
                                     const std::optional<std::string>& index) {
  // Yields nullptr when no name is given, and fails on a bad or unknown name or a table or
  // ID-column mismatch.
  ZQ_ASSIGN_OR_RETURN(const PersistentRetrievalIndex* named,
                      find_named_retrieval_index(db, index, rows.source_table, id_column));
  if (named != nullptr) {
    ZQ_TRY(check_named_full_text_index(*named, text_columns));
    // With a named index but no current SELECT, the definition check above still applies; the
    // search then falls through to the transient path below.
    if (rows.current) {
      ZQ_ASSIGN_OR_RETURN(const std::vector<int64_t> admitted,
                          collect_filter_ids(rows, *named, text_columns));
      const auto* corpus = std::get_if<TextCorpus>(&named->body);
      if (corpus == nullptr) {
        return fail(DbError::corruption("persistent retrieval: missing admitted text data"));
      }
      // Every admitted ID is one of the index's, whose IDs are the corpus's: when all of them
      // are admitted the filter leaves the whole corpus, and its per-ID lookups can go.
      auto hits = admitted.size() == corpus->document_count() &&
                          admitted.size() == named->sources.size()
                      ? search_full_text(*corpus, query, k)
                      : search_full_text_filtered(*corpus, query, k, admitted);
      // Errors are mapped the same way as on the transient path.
      if (!hits) return fail(full_text_query_error(hits.error()));
      return ranked_text_hits(*hits);
    }
  }
  // A named index with a current SELECT answers above or fails; only they read IDs alone.
  ZQ_INVARIANT(!rows.ids_only, "a transient corpus is built from whole rows");
  // Built from this call's rows alone, so its ranking statistics come only from them.
  auto corpus = build_text_corpus(rows.result, id_column, text_columns);
  if (!corpus) return fail(full_text_query_error(corpus.error()));
  auto hits = search_full_text(*corpus, query, k);
  if (!hits) return fail(full_text_query_error(hits.error()));
  return ranked_text_hits(*hits);
}

Result<RankedIds> retrieve_vector(const Database& db, const RetrievalRows& rows,
                                  std::string_view id_column, std::string_view vector_column,
                                  std::span<const float> query, VectorMetric metric, uint64_t k,
                                  const std::optional<std::string>& index) {
  ZQ_ASSIGN_OR_RETURN(const PersistentRetrievalIndex* named,
                      find_named_retrieval_index(db, index, rows.source_table, id_column));
  if (named != nullptr) {
    // The query's length is compared with the index's dimensions, so a wrong-length query fails
    // here, before any row is read.
    ZQ_TRY(check_named_vector_index(*named, vector_column, metric, query.size()));
    if (rows.current) {
      // Only the vector column is required; it is wrapped in a one-element array to serve as a
      // span.
      const std::string required[] = {std::string(vector_column)};
      ZQ_ASSIGN_OR_RETURN(const std::vector<int64_t> admitted,
                          collect_filter_ids(rows, *named, required));
      const auto* vectors = std::get_if<VectorIndex>(&named->body);
      if (vectors == nullptr) {
        return fail(DbError::corruption("persistent retrieval: missing admitted vector data"));
      }
      // Unlike full text, the search is filtered even when every ID is admitted.
      auto hits = search_vectors_filtered(*vectors, query, k, admitted);
      if (!hits) return fail(vector_query_error(hits.error()));
      return ranked_vector_hits(*hits);
    }
  }
  ZQ_INVARIANT(!rows.ids_only, "a transient vector index is built from whole rows");
  // Also reached with a named index when the SELECT is not current.
  return transient_vector_search(rows, id_column, vector_column, query, metric, k);
}

}  // namespace zq
