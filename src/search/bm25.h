// Conjunctive BM25 search over a TextCorpus (k1 = 1.2, b = 0.75): over every document, or over
// a subset of them with the statistics (document count, average length, document frequencies)
// taken over that subset alone.
//
// A document matches when it holds every distinct query term. Scores are computed in one fixed
// order of operations, so they are the same on every machine; results are ordered by score
// descending, equal scores by ascending ID, and cut to k.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "search/full_text_error.h"
#include "search/text_corpus.h"

namespace zq {

inline constexpr uint64_t kMaxQueryBytes = 1024;
inline constexpr uint64_t kMaxQueryTerms = 32;
inline constexpr uint64_t kMaxSearchResults = 100;
inline constexpr uint64_t kMaxAllowedIds = 10000;

// What one search looked at: the cost a caller can measure it by.
struct TextSearchCounts {
  // Documents taken as candidates and checked for the further query terms.
  uint64_t candidates = 0;
  // Lookups of a query term in one document's term list.
  uint64_t term_lookups = 0;
  // Filtered search: postings entries and subset documents read to count each term's documents
  // within the subset.
  uint64_t frequency_probes = 0;
};

struct TextHit {
  int64_t id = 0;
  double score = 0.0;
  bool operator==(const TextHit&) const = default;
};

// The best k documents for `query`; Bounds for a query over 1,024 bytes or 32 distinct terms,
// or k over 100. The candidates are the documents of the query term with the fewest; `counts`,
// when given, receives what the search looked at.
FullTextResult<std::vector<TextHit>> search_full_text(const TextCorpus& corpus,
                                                      std::string_view query, uint64_t k,
                                                      TextSearchCounts* counts = nullptr);

// The same over the documents whose IDs are in `allowed`. InvalidInput for more than 10,000
// IDs or an ID the corpus lacks; then the bounds of search_full_text.
// REQUIRES: `allowed` is strictly ascending.
FullTextResult<std::vector<TextHit>> search_full_text_filtered(const TextCorpus& corpus,
                                                               std::string_view query, uint64_t k,
                                                               std::span<const int64_t> allowed,
                                                               TextSearchCounts* counts = nullptr);

}  // namespace zq
