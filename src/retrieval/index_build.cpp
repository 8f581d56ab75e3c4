// Building persistent retrieval indexes: one table row becomes a source document (its joined
// text or its vector, its ID, the digest of its source values and the bytes it costs), a document
// enters an index within the index's budgets, and a whole index is built from the rows of its
// table visible at a snapshot. Reads the table; never writes it.
#include "retrieval/index_build.h"

#include <cmath>
#include <utility>
#include <variant>

#include "db/access/table_scans.h"
#include "db/budget.h"
#include "json/json_writer.h"
#include "search/text_corpus.h"
#include "search/vector_index.h"
#include "search/vector_text.h"
#include "storage/value_json.h"

namespace zq {
namespace {

// Every corruption error built here carries the same prefix, for example "persistent retrieval:
// source byte overflow".
DbError framed(const char* text) {
  return DbError::corruption(std::string("persistent retrieval: ") + text);
}

DbError missing_column(std::string_view column) {
  return DbError::schema("missing retrieval column `" + std::string(column) + "`");
}

// The source columns of a definition in the order their values are taken.
std::vector<std::string_view> source_columns(const RetrievalIndexDefinition& definition) {
  // A full-text definition takes its columns in text_columns order, which is also the order of the
  // joined text and of the digest. A vector definition contributes exactly one column.
  std::vector<std::string_view> columns;
  if (const auto* full_text = std::get_if<RetrievalIndexKind::FullText>(&definition.index.form)) {
    columns.assign(full_text->text_columns.begin(), full_text->text_columns.end());
  } else {
    columns.push_back(std::get<RetrievalIndexKind::Vector>(definition.index.form).vector_column);
  }
  return columns;
}

// The digest of [id,[value,...]], the values in their stored JSON form, compact.
Digest source_hash(int64_t id, std::span<const Value* const> values) {
  JsonWriter out(64);
  out.begin_array();
  out.write_i64(id);
  out.begin_array();
  for (const Value* value : values) serialize_value(*value, out);
  out.end_array();
  out.end_array();
  return blake3(out.text());
}

// Each value is followed by one space, and a NULL adds only its space. For example, "a", NULL, "b"
// join to "a  b " with size 5.
Result<std::string> joined_text(std::span<const Value* const> values, uint64_t& size) {
  std::string text;
  for (const Value* value : values) {
    std::string_view bytes;
    if (value->is_text()) {
      bytes = value->as_text();
    } else if (!value->is_null()) {
      return fail(DbError::schema("full-text columns must be TEXT or NULL"));
    }
    // The limit is checked before a value and its trailing space are appended. As a result, the
    // finished text can be one byte longer than kMaxFullTextDocumentBytes once the last space is
    // added.
    if (text.size() + bytes.size() > kMaxFullTextDocumentBytes) {
      return fail(DbError::resource_limit("full-text document exceeds 64 KiB"));
    }
    text.append(bytes);
    text.push_back(' ');
  }
  // size is written only on success, so the caller's source_size is untouched when a value fails.
  size = text.size();
  return text;
}

Result<std::vector<float>> source_vector(const RetrievalIndexKind::Vector& kind,
                                         const Value& value, uint64_t& size) {
  // The raw length is checked before parsing, so an oversized value is refused without being read.
  if (!value.is_text()) return fail(DbError::schema("vectors must be JSON arrays in TEXT"));
  const std::string& text = value.as_text();
  if (text.size() > kMaxVectorSourceValueBytes) {
    return fail(DbError::resource_limit("encoded vector exceeds 64 KiB"));
  }
  ZQ_ASSIGN_OR_RETURN(std::vector<float> components,
                      parse_index_vector_text(text, kind.dimensions));
  bool finite = true;
  bool nonzero = false;
  for (float component : components) {
    finite = finite && std::isfinite(component);
    nonzero = nonzero || component != 0.0f;
  }
  // Example: under cosine, [0,0,0] is finite but all zero and is refused. Under any other metric
  // it passes.
  if (!finite || (kind.metric == VectorMetric::Cosine && !nonzero)) {
    return fail(DbError::schema("vectors must be finite and cosine vectors nonzero"));
  }
  // The charge is the encoded text's length, not the component count, so the same vector costs
  // more when written with more digits.
  size = text.size();
  return components;
}

uint64_t source_byte_limit(const RetrievalIndexDefinition& definition) {
  // Full-text and vector indexes draw on separate per-index budgets of 8 MiB and 16 MiB of source
  // bytes.
  return std::holds_alternative<RetrievalIndexKind::FullText>(definition.index.form)
             ? kMaxFullTextSourceBytes
             : kMaxVectorSourceBytes;
}

}  // namespace

Result<RetrievalIndexBody> new_retrieval_index_body(const RetrievalIndexDefinition& definition) {
  // Validation runs first, so an invalid definition never yields a body.
  ZQ_TRY(validate_retrieval_index_definition(definition));
  if (std::holds_alternative<RetrievalIndexKind::FullText>(definition.index.form)) {
    return RetrievalIndexBody(std::in_place_type<TextCorpus>);
  }
  const auto& vector = std::get<RetrievalIndexKind::Vector>(definition.index.form);
  return RetrievalIndexBody(std::in_place_type<VectorIndex>, vector.dimensions, vector.metric);
}

Result<const Value*> retrieval_row_value(std::span<const std::string> column_names,
                                         std::span<const Value> row, std::string_view column) {
  for (size_t i = 0; i < column_names.size(); ++i) {
    if (column_names[i] != column) continue;
    if (i >= row.size()) return fail(DbError::schema("incomplete retrieval row"));
    return &row[i];
  }
  return fail(missing_column(column));
}

Result<SourceDocument> build_source_document(const RetrievalIndexDefinition& definition,
                                             std::span<const std::string> column_names,
                                             std::span<const Value> row) {
  // id_at starts at the end sentinel and stays there only when no column carries the ID name.
  size_t id_at = column_names.size();
  for (size_t i = 0; i < column_names.size(); ++i) {
    if (column_names[i] == definition.id_column) {
      id_at = i;
      break;
    }
  }
  if (id_at == column_names.size()) return fail(missing_column(definition.id_column));
  // A row too short to hold the ID and a non-integer ID fail with the same message. Uniqueness is
  // enforced later, by insert_source_document.
  if (id_at >= row.size() || !row[id_at].is_int()) {
    return fail(DbError::schema("persistent retrieval IDs must be unique signed integers"));
  }

  SourceDocument document;
  document.id = row[id_at].as_int();
  const std::vector<std::string_view> columns = source_columns(definition);
  // These pointers point into row and are used only while it lives. The document keeps its own
  // text, components and digest.
  std::vector<const Value*> values;
  values.reserve(columns.size());
  for (std::string_view column : columns) {
    ZQ_ASSIGN_OR_RETURN(const Value* value, retrieval_row_value(column_names, row, column));
    values.push_back(value);
  }

  if (std::holds_alternative<RetrievalIndexKind::FullText>(definition.index.form)) {
    ZQ_ASSIGN_OR_RETURN(document.text, joined_text(values, document.source_size));
  } else {
    const auto& kind = std::get<RetrievalIndexKind::Vector>(definition.index.form);
    // A vector definition has one source column, so values holds exactly one pointer here.
    ZQ_ASSIGN_OR_RETURN(document.components,
                        source_vector(kind, *values.front(), document.source_size));
  }
  // The digest is taken over the same values, in the same order, that built the document.
  document.document_hash = source_hash(document.id, values);
  return document;
}

Status insert_source_document(PersistentRetrievalIndex& index, const SourceDocument& document) {
  // All budget checks run before the body is touched, and the source entry is written only after
  // the body accepts the document. A failure at any step therefore leaves body and sources as they
  // were.
  if (index.sources.contains(document.id)) {
    return fail(DbError::schema("duplicate persistent retrieval ID"));
  }
  const uint64_t total = index.source_bytes + document.source_size;
  // Unsigned addition has wrapped when the sum is smaller than the old total.
  if (total < index.source_bytes) return fail(framed("source byte overflow"));
  // With 10,000 documents held, the next insert fails whatever its size. Otherwise, the byte total
  // after adding must stay within the limit for the index's kind.
  if (index.sources.size() >= kMaxIndexDocuments || total > source_byte_limit(index.definition)) {
    return fail(DbError::resource_limit("persistent retrieval source budget exceeded"));
  }

  if (auto* corpus = std::get_if<TextCorpus>(&index.body)) {
    // A document built for the other kind of index carries no text, so it is refused here as
    // corruption.
    if (!document.text) return fail(framed("missing text document"));
    auto added = add_text_document(*corpus, document.id, *document.text);
    if (!added) return fail(DbError::schema(full_text_error_text(added.error())));
  } else {
    auto& vectors = std::get<VectorIndex>(index.body);
    if (!document.components) return fail(framed("missing vector document"));
    auto added = insert_vector(vectors, document.id, *document.components);
    if (!added) return fail(DbError::schema(vector_error_text(added.error())));
  }
  index.sources.emplace(document.id, SourceEntry{document.document_hash, document.source_size});
  index.source_bytes = total;
  index.pending_write = true;
  return ok();
}

Result<PersistentRetrievalIndex> build_retrieval_index(PageCache& cache, const BlobStore& blobs,
                                                       const TableMap& tables,
                                                       const RetrievalIndexDefinition& definition,
                                                       uint64_t snapshot) {
  ZQ_TRY(validate_retrieval_index_definition(definition));
  const auto found = tables.find(definition.table);
  if (found == tables.end()) return fail(DbError::table_not_found(definition.table));
  const Table& table = found->second;
  // The ID column goes first, and every required column is checked against the table's columns
  // before any row is read. A missing column therefore fails without a scan.
  std::vector<std::string_view> required = source_columns(definition);
  required.insert(required.begin(), definition.id_column);
  for (std::string_view column : required) {
    if (std::find(table.columns.begin(), table.columns.end(), column) == table.columns.end()) {
      return fail(DbError::schema("no column `" + std::string(column) + "`"));
    }
  }

  ZQ_ASSIGN_OR_RETURN(RetrievalIndexBody body, new_retrieval_index_body(definition));
  PersistentRetrievalIndex index{.body = std::move(body),
                                 .definition = definition,
                                 .published = std::nullopt,
                                 .generation = snapshot,
                                 .rebuild_count = 0,
                                 .sources = {},
                                 .source_bytes = 0,
                                 .pending_write = true};
  // The scan runs under a fresh budget from kRequestQueryLimits, not under any caller's limits.
  QueryBudget budget(kRequestQueryLimits);
  ZQ_TRY(load_visible_table_rows(
      cache, table, blobs, budget, snapshot, [&](std::vector<Value>& values) -> Status {
        ZQ_ASSIGN_OR_RETURN(const SourceDocument document,
                            build_source_document(definition, table.columns, values));
        return insert_source_document(index, document);
      }));
  return index;
}

}  // namespace zq
