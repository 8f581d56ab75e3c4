/*
 * Keeps a persistent retrieval index in step with a row write. apply_retrieval_mutation turns the
 * old and new row images into source documents and drops pairs whose digest matches on both sides.
 * It then removes every remaining leaving document before inserting every arriving one.
 */
#include "retrieval/index_mutation.h"

#include <variant>

#include "search/text_corpus.h"
#include "search/vector_index.h"

namespace zq {
namespace {

DbError framed(const char* text) {
  return DbError::corruption(std::string("persistent retrieval: ") + text);
}

// Takes one document out of the body and the sources.
Status remove_source_document(PersistentRetrievalIndex& index, int64_t id) {
  // The body is changed before the sources, so a body lacking the document fails before the byte
  // total moves.
  if (auto* corpus = std::get_if<TextCorpus>(&index.body)) {
    if (!remove_text_document(*corpus, id)) return fail(framed("missing text document"));
  } else if (!std::get<VectorIndex>(index.body).erase(id)) {
    return fail(framed("missing vector document"));
  }
  const auto source = index.sources.find(id);
  if (source == index.sources.end()) return fail(framed("missing mutation source"));
  // Subtracting more than the total would wrap, so that case fails instead.
  if (source->second.source_size > index.source_bytes) {
    return fail(framed("source byte underflow"));
  }
  index.source_bytes -= source->second.source_size;
  index.sources.erase(source);
  return ok();
}

}  // namespace

std::vector<int64_t> unchanged_source_ids(const std::map<int64_t, SourceDocument>& leaving,
                                          const std::map<int64_t, SourceDocument>& arriving) {
  std::vector<int64_t> unchanged;
  auto in = arriving.begin();
  for (const auto& [id, document] : leaving) {
    while (in != arriving.end() && in->first < id) ++in;
    if (in == arriving.end()) break;
    if (in->first == id && in->second.document_hash == document.document_hash) {
      unchanged.push_back(id);
    }
  }
  return unchanged;
}

Status apply_retrieval_mutation(PersistentRetrievalIndex& index,
                                std::span<const std::string> column_names,
                                std::span<const std::vector<Value>> old_rows,
                                std::span<const std::vector<Value>> new_rows,
                                uint64_t new_generation) {
  std::map<int64_t, SourceDocument> leaving;
  for (const std::vector<Value>& row : old_rows) {
    ZQ_ASSIGN_OR_RETURN(SourceDocument document,
                        build_source_document(index.definition, column_names, row));
    const auto held = index.sources.find(document.id);
    // A leaving row must match its held entry in both digest and size, and its ID may appear only
    // once.
    if (held == index.sources.end() || held->second.document_hash != document.document_hash ||
        held->second.source_size != document.source_size || leaving.contains(document.id)) {
      return fail(framed("mutation source does not match the current index"));
    }
    const int64_t id = document.id;
    leaving.emplace(id, std::move(document));
  }
  std::map<int64_t, SourceDocument> arriving;
  for (const std::vector<Value>& row : new_rows) {
    ZQ_ASSIGN_OR_RETURN(SourceDocument document,
                        build_source_document(index.definition, column_names, row));
    const int64_t id = document.id;
    if (!arriving.emplace(id, std::move(document)).second) {
      return fail(DbError::schema("duplicate persistent retrieval ID"));
    }
  }
  for (int64_t id : unchanged_source_ids(leaving, arriving)) {
    leaving.erase(id);
    arriving.erase(id);
  }
  // With nothing left to change, generation and pending_write are left untouched.
  if (leaving.empty() && arriving.empty()) return ok();

  // All removals come first. A changed row, whose ID both leaves and arrives, is therefore removed
  // before its new document is inserted, and the duplicate check does not refuse it.
  for (const auto& [id, document] : leaving) ZQ_TRY(remove_source_document(index, id));
  for (const auto& [id, document] : arriving) ZQ_TRY(insert_source_document(index, document));
  index.generation = new_generation;
  index.pending_write = true;
  return ok();
}

}  // namespace zq
