/*
 * Answers one retrieval request from start to finish. It builds the retrieval context from the
 * caller's limits, cancel flag and snapshot, then parses the request and checks its bounds before
 * dispatching on the request's form. Each form runs the request's SELECT through
 * run_retrieval_select and ranks the rows with retrieve_full_text, retrieve_vector or both. It
 * then writes the ranking as JSON through the matching builder from hits.h. The single context is
 * shared by every step, so the deadline and the cancel flag govern the SELECT as well as the final
 * check.
 */
#include "retrieval/execute_request.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "retrieval/hits.h"
#include "retrieval/ranked_search.h"
#include "retrieval/request.h"
#include "retrieval/retrieval_select.h"

namespace zq {

namespace {

// A request whose every search names a persistent index reads, of a current SELECT's cells,
// only the IDs (see run_retrieval_select).
const std::string* named_id_column(bool every_search_named, const std::string& id_column) {
  // Returns null unless every search is named, so a request with any unnamed search reads full
  // cells. The pointer refers to the caller's id_column and is only as long-lived as the request
  // it came from.
  return every_search_named ? &id_column : nullptr;
}

Result<std::string> run_full_text(Database& db, const RetrievalRequest::FullText& r,
                                  const RetrievalContext& context) {
  ZQ_ASSIGN_OR_RETURN(RetrievalRows rows,
                      run_retrieval_select(db, r.sql, r.params, context,
                                           named_id_column(r.index.has_value(), r.id_column)));
  // r.limit is handed to the search, and build_full_text_hits writes every hit it is given, in the
  // order given.
  ZQ_ASSIGN_OR_RETURN(RankedIds hits, retrieve_full_text(db, rows, r.id_column, r.text_columns,
                                                         r.query, r.limit, r.index));
  return build_full_text_hits(hits);
}

Result<std::string> run_vector(Database& db, const RetrievalRequest::Vector& r,
                               const RetrievalContext& context) {
  ZQ_ASSIGN_OR_RETURN(RetrievalRows rows,
                      run_retrieval_select(db, r.sql, r.params, context,
                                           named_id_column(r.index.has_value(), r.id_column)));
  ZQ_ASSIGN_OR_RETURN(RankedIds hits, retrieve_vector(db, rows, r.id_column, r.vector_column,
                                                      r.query, r.metric, r.limit, r.index));
  return build_vector_hits(hits);
}

// Both sides always run, whatever the weight, so either side's failure fails the request.
Result<std::string> run_hybrid(Database& db, const RetrievalRequest::Hybrid& r,
                               const RetrievalContext& context) {
  // The SELECT is narrowed to IDs only when both sides name an index; one named side paired with
  // an unnamed one still reads full rows.
  const bool both_named = r.text_index.has_value() && r.vector_index.has_value();
  ZQ_ASSIGN_OR_RETURN(
      RetrievalRows rows,
      run_retrieval_select(db, r.sql, r.params, context, named_id_column(both_named, r.id_column)));
  // Each side is cut at candidate_limit, and only the fused list is cut at r.limit. The text side
  // runs first, so its failure returns before the vector search starts.
  ZQ_ASSIGN_OR_RETURN(RankedIds text, retrieve_full_text(db, rows, r.id_column, r.text_columns,
                                                         r.query, r.candidate_limit,
                                                         r.text_index));
  ZQ_ASSIGN_OR_RETURN(RankedIds vector,
                      retrieve_vector(db, rows, r.id_column, r.vector_column, r.vector_query,
                                      r.metric, r.candidate_limit, r.vector_index));
  // A text_weight of 1.0 or 0.0 makes fusion ignore one list entirely, even though both lists were
  // computed above.
  return build_hybrid_hits(fuse_ranked_lists(text, vector, r.text_weight, r.limit));
}

}  // namespace

Result<std::string> execute_retrieval_request(Database& db, std::string_view request,
                                              const QueryLimits& limits,
                                              std::shared_ptr<const CancelFlag> cancel,
                                              std::optional<uint64_t> pinned_snapshot) {
  // The context is built first, so the very first deadline check already sees the caller's
  // deadline and cancel flag.
  const RetrievalContext context =
      make_retrieval_context(limits, std::move(cancel), pinned_snapshot);
  ZQ_TRY(check_retrieval_deadline(context));
  // The size check runs before parsing, so an oversized request is refused without being
  // deserialized.
  if (request.size() > kMaxRetrievalRequestBytes) {
    return fail(DbError::query("Retrieval request exceeds 128 KiB"));
  }
  ZQ_ASSIGN_OR_RETURN(RetrievalRequest parsed, deserialize_retrieval_request(request));
  // Bounds are checked on the parsed form, before any SELECT runs.
  ZQ_TRY(check_retrieval_request_bounds(parsed));
  Result<std::string> hits = std::visit(
      [&](const auto& form) -> Result<std::string> {
        using Form = std::decay_t<decltype(form)>;
        // The final else branch takes the remaining alternative, which must be Hybrid for
        // run_hybrid to accept it.
        if constexpr (std::is_same_v<Form, RetrievalRequest::FullText>) {
          return run_full_text(db, form, context);
        } else if constexpr (std::is_same_v<Form, RetrievalRequest::Vector>) {
          return run_vector(db, form, context);
        } else {
          return run_hybrid(db, form, context);
        }
      },
      parsed.form);
  // A search error is returned as it stands, ahead of the second deadline check, so a failed
  // search reports its own error.
  if (!hits) return hits;
  // A request that outlived its deadline, or was cancelled during the search, returns no hits.
  ZQ_TRY(check_retrieval_deadline(context));
  return hits;
}

}  // namespace zq
