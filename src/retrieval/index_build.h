// Building a persistent retrieval index from the rows of its table, and turning one table row
// into the document an index holds. Creation builds at the database's clock; every load of a
// published catalog rebuilds at the manifest's clock and compares with the stored envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "db/persistent_index.h"
#include "db/table.h"
#include "search/index_definition.h"
#include "storage/blob_store.h"
#include "storage/page_cache.h"
#include "storage/value.h"

namespace zq {

// The document derived from one table row: the joined text (full text) or the vector (vector),
// the row's ID, the digest of its source values and the bytes charged to the source budget.
struct SourceDocument {
  std::optional<std::string> text;
  std::optional<std::vector<float>> components;
  int64_t id = 0;
  Digest document_hash{};
  uint64_t source_size = 0;
};

// An empty body for the definition (validated first): an empty corpus, or an empty vector index
// with the definition's dimensions and metric.
Result<RetrievalIndexBody> new_retrieval_index_body(const RetrievalIndexDefinition& definition);

// Per-index limits: documents, source bytes (full text, vector), one full-text document's joined
// text, one vector source value.
inline constexpr uint64_t kMaxIndexDocuments = 10000;
inline constexpr uint64_t kMaxFullTextSourceBytes = 8388608;
inline constexpr uint64_t kMaxVectorSourceBytes = 16777216;
inline constexpr uint64_t kMaxFullTextDocumentBytes = 65535;
inline constexpr uint64_t kMaxVectorSourceValueBytes = 65536;

// The value of the column named `column` in `row` (the first table column of that name, byte for
// byte): Schema "missing retrieval column `{}`" when the table has no such column, "incomplete
// retrieval row" when the row is shorter.
Result<const Value*> retrieval_row_value(std::span<const std::string> column_names,
                                         std::span<const Value> row, std::string_view column);

// The source document of `row` (its values in table column order) under the definition.
Result<SourceDocument> build_source_document(const RetrievalIndexDefinition& definition,
                                             std::span<const std::string> column_names,
                                             std::span<const Value> row);

// Adds the document to the index's body and sources, within the index's budgets; on failure the
// index is unchanged.
Status insert_source_document(PersistentRetrievalIndex& index, const SourceDocument& document);

// The index over the rows of the definition's table visible at `snapshot`: generation =
// snapshot, rebuild_count 0, no published descriptor, pending_write set.
Result<PersistentRetrievalIndex> build_retrieval_index(PageCache& cache, const BlobStore& blobs,
                                                       const TableMap& tables,
                                                       const RetrievalIndexDefinition& definition,
                                                       uint64_t snapshot);

}  // namespace zq
