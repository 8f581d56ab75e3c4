#include "search/bm25.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/fault.h"
#include "search/tokenizer.h"

namespace zq {
namespace {

// Orders doubles as the IEEE 754 total order does (-NaN < -inf < ... < -0 < +0 < ... < +NaN).
int64_t total_order_key(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// Score descending, then ID ascending; IDs are unique, so this is a strict total order and a
// partial selection gives exactly the first k of a full sort.
void keep_best(std::vector<TextHit>& hits, uint64_t k) {
  auto better = [](const TextHit& a, const TextHit& b) {
    const int64_t ka = total_order_key(a.score);
    const int64_t kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.id < b.id;
  };
  if (hits.size() > k) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(k), hits.end(), better);
    hits.resize(k);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
}

// The distinct tokens of a query, ascending bytewise; Bounds past 1,024 bytes or 32 tokens.
FullTextResult<std::vector<std::string>> query_terms(std::string_view query) {
  if (query.size() > kMaxQueryBytes) return full_text_fail(FullTextError::Bounds);
  std::vector<std::string> tokens = collect_full_text_tokens(query);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  if (tokens.size() > kMaxQueryTerms) return full_text_fail(FullTextError::Bounds);
  return tokens;
}

double term_idf(double n, double df) {
  return std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
}

double term_contribution(double idf, double tf, double dl, double avgdl) {
  return ((idf * tf) * 2.2) / ((((dl * 0.75) / avgdl) + 0.25) * 1.2 + tf);
}

}  // namespace

// Read access to the corpus for the two searches: which documents hold every query term, and
// with what frequencies.
struct CorpusScan {
  const TextCorpus& corpus;
  std::vector<uint32_t> query_slots;  // vocabulary slot of each query term, bytewise order
  std::vector<uint8_t> query_index;   // per vocabulary slot: its query term + 1, or 0

  // False when some query term is not in the vocabulary (then nothing matches).
  bool resolve(const std::vector<std::string>& terms) {
    for (const std::string& term : terms) {
      const uint32_t slot = corpus.find_term(term);
      if (slot == TermTable::kNone) return false;
      query_slots.push_back(slot);
    }
    query_index.assign(corpus.terms_.size(), 0);
    for (size_t q = 0; q < query_slots.size(); ++q) {
      query_index[query_slots[q]] = static_cast<uint8_t>(q + 1);
    }
    return true;
  }

  uint64_t document_frequency(size_t q) const {
    return corpus.terms_[query_slots[q]].document_frequency;
  }

  // Fills tf[q] for every query term the document holds; returns how many it holds.
  size_t match(const TextCorpus::Document& doc, uint32_t* tf) const {
    std::fill(tf, tf + query_slots.size(), 0);
    size_t matched = 0;
    for (const TextCorpus::TermCount& tc : corpus.terms_of(doc)) {
      const uint8_t q = query_index[tc.term];
      if (q != 0) {
        tf[q - 1] = tc.frequency;
        ++matched;
      }
    }
    return matched;
  }

  const TextCorpus::Document& document(int64_t id) const {
    const auto it = corpus.slot_of_id_.find(id);
    ZQ_INVARIANT(it != corpus.slot_of_id_.end(), "an allowed ID is a document of the corpus");
    return corpus.documents_[it->second];
  }
  const std::vector<TextCorpus::Document>& documents() const { return corpus.documents_; }
};

namespace {

// Query terms ordered by document frequency ascending; equal frequencies keep bytewise order.
std::vector<size_t> order_by_frequency(const std::vector<uint64_t>& frequencies) {
  std::vector<size_t> order(frequencies.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return frequencies[a] < frequencies[b]; });
  return order;
}

// Scores one matching document: the terms' contributions added in `order`, starting from 0.0.
double score_document(const std::vector<size_t>& order, const std::vector<double>& idf,
                      const uint32_t* tf, uint64_t token_count, double avgdl) {
  const auto dl = static_cast<double>(token_count);
  double score = 0.0;
  for (size_t q : order) score += term_contribution(idf[q], static_cast<double>(tf[q]), dl, avgdl);
  return score;
}

}  // namespace

FullTextResult<std::vector<TextHit>> search_full_text(const TextCorpus& corpus,
                                                      std::string_view query, uint64_t k) {
  if (query.size() > kMaxQueryBytes || k > kMaxSearchResults) {
    return full_text_fail(FullTextError::Bounds);
  }
  auto terms_read = query_terms(query);
  if (!terms_read) return full_text_fail(terms_read.error());
  const std::vector<std::string>& terms = *terms_read;
  std::vector<TextHit> hits;
  if (corpus.total_tokens() == 0 || k == 0 || terms.empty()) return hits;
  CorpusScan scan{corpus, {}, {}};
  if (!scan.resolve(terms)) return hits;

  const size_t nq = terms.size();
  std::vector<uint64_t> frequencies(nq);
  for (size_t q = 0; q < nq; ++q) frequencies[q] = scan.document_frequency(q);
  const std::vector<size_t> order = order_by_frequency(frequencies);
  const auto n = static_cast<double>(corpus.document_count());
  const double avgdl = static_cast<double>(corpus.total_tokens()) / n;
  std::vector<double> idf(nq);
  for (size_t q = 0; q < nq; ++q) idf[q] = term_idf(n, static_cast<double>(frequencies[q]));

  hits.reserve(frequencies[order[0]]);
  uint32_t tf[kMaxQueryTerms];
  for (const TextCorpus::Document& doc : scan.documents()) {
    if (!doc.live || scan.match(doc, tf) != nq) continue;
    hits.push_back(TextHit{doc.id, score_document(order, idf, tf, doc.token_count, avgdl)});
  }
  keep_best(hits, k);
  return hits;
}

FullTextResult<std::vector<TextHit>> search_full_text_filtered(const TextCorpus& corpus,
                                                               std::string_view query, uint64_t k,
                                                               std::span<const int64_t> allowed) {
  if (allowed.size() > kMaxAllowedIds) return full_text_fail(FullTextError::InvalidInput);
  for (size_t i = 0; i < allowed.size(); ++i) {
    ZQ_INVARIANT(i == 0 || allowed[i - 1] < allowed[i], "allowed IDs are strictly ascending");
    if (!corpus.contains(allowed[i])) return full_text_fail(FullTextError::InvalidInput);
  }
  if (allowed.size() == corpus.document_count()) return search_full_text(corpus, query, k);
  if (query.size() > kMaxQueryBytes || k > kMaxSearchResults) {
    return full_text_fail(FullTextError::Bounds);
  }
  auto terms_read = query_terms(query);
  if (!terms_read) return full_text_fail(terms_read.error());
  const std::vector<std::string>& terms = *terms_read;
  std::vector<TextHit> hits;
  if (allowed.empty()) return hits;
  CorpusScan scan{corpus, {}, {}};
  uint64_t subset_tokens = 0;
  for (int64_t id : allowed) subset_tokens += scan.document(id).token_count;
  if (k == 0 || terms.empty() || subset_tokens == 0) return hits;
  if (!scan.resolve(terms)) return hits;

  // One pass over the subset: the documents holding every term (with their frequencies) and each
  // term's document frequency within the subset.
  const size_t nq = terms.size();
  std::vector<uint64_t> frequencies(nq, 0);
  std::vector<const TextCorpus::Document*> candidates;
  std::vector<uint32_t> candidate_tf;
  uint32_t tf[kMaxQueryTerms];
  for (int64_t id : allowed) {
    const TextCorpus::Document& doc = scan.document(id);
    const size_t matched = scan.match(doc, tf);
    if (matched == 0) continue;
    for (size_t q = 0; q < nq; ++q) frequencies[q] += tf[q] != 0;
    if (matched == nq) {
      candidates.push_back(&doc);
      candidate_tf.insert(candidate_tf.end(), tf, tf + nq);
    }
  }
  for (uint64_t f : frequencies) {
    if (f == 0) return hits;
  }
  const std::vector<size_t> order = order_by_frequency(frequencies);
  const auto n = static_cast<double>(allowed.size());
  const double avgdl = static_cast<double>(subset_tokens) / n;
  std::vector<double> idf(nq);
  for (size_t q = 0; q < nq; ++q) idf[q] = term_idf(n, static_cast<double>(frequencies[q]));
  hits.reserve(candidates.size());
  for (size_t c = 0; c < candidates.size(); ++c) {
    const TextCorpus::Document& doc = *candidates[c];
    hits.push_back(
        TextHit{doc.id, score_document(order, idf, &candidate_tf[c * nq], doc.token_count, avgdl)});
  }
  keep_best(hits, k);
  return hits;
}

}  // namespace zq
