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

// Read access to the corpus for the two searches: the query terms' postings, and lookups of a
// term in one document's term list. Counts what it visits.
struct CorpusScan {
  using Posting = TextCorpus::Posting;
  using Document = TextCorpus::Document;

  const TextCorpus& corpus;
  TextSearchCounts* report = nullptr;  // receives `counts` when the search ends
  TextSearchCounts counts;
  std::vector<uint32_t> query_slots;  // vocabulary slot of each query term, bytewise order

  CorpusScan(const TextCorpus& c, TextSearchCounts* r) : corpus(c), report(r) {}
  CorpusScan(const CorpusScan&) = delete;
  CorpusScan& operator=(const CorpusScan&) = delete;
  ~CorpusScan() {
    if (report != nullptr) *report = counts;
  }

  // False when some query term is not in the vocabulary (then nothing matches).
  bool resolve(const std::vector<std::string>& terms) {
    for (const std::string& term : terms) {
      const uint32_t slot = corpus.find_term(term);
      if (slot == TermTable::kNone) return false;
      query_slots.push_back(slot);
    }
    return true;
  }

  const std::vector<Posting>& postings(size_t q) const {
    return corpus.terms_[query_slots[q]].postings;
  }
  const Document& document(uint32_t slot) const { return corpus.documents_[slot]; }
  size_t document_slots() const { return corpus.documents_.size(); }
  uint32_t slot_of(int64_t id) const {
    const auto it = corpus.slot_of_id_.find(id);
    return it == corpus.slot_of_id_.end() ? UINT32_MAX : it->second;
  }

  // The frequency of query term q in the document; 0 when it lacks the term.
  uint32_t frequency_in(const Document& doc, size_t q) {
    ++counts.term_lookups;
    const TextCorpus::TermCount* tc = corpus.find_term_count(doc, query_slots[q]);
    return tc == nullptr ? 0 : tc->frequency;
  }

  // Fills tf for a candidate holding the first term of `order` `first_tf` times: looks the
  // further terms up in the candidate's term list, in `order`, stopping at the first it lacks.
  // Returns whether it holds them all.
  bool match(const Document& doc, const std::vector<size_t>& order, uint32_t first_tf,
             uint32_t* tf) {
    ++counts.candidates;
    tf[order[0]] = first_tf;
    for (size_t i = 1; i < order.size(); ++i) {
      tf[order[i]] = frequency_in(doc, order[i]);
      if (tf[order[i]] == 0) return false;
    }
    return true;
  }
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

// Per document slot, whether the document is in the subset of a filtered search (when its stamp
// is the search's serial).
struct SubsetMarks {
  std::vector<uint64_t> stamp;
  uint64_t serial = 0;
};

SubsetMarks& subset_marks() {
  thread_local SubsetMarks marks;
  return marks;
}

}  // namespace

FullTextResult<std::vector<TextHit>> search_full_text(const TextCorpus& corpus,
                                                      std::string_view query, uint64_t k,
                                                      TextSearchCounts* counts) {
  if (query.size() > kMaxQueryBytes || k > kMaxSearchResults) {
    return full_text_fail(FullTextError::Bounds);
  }
  auto terms_read = query_terms(query);
  if (!terms_read) return full_text_fail(terms_read.error());
  const std::vector<std::string>& terms = *terms_read;
  std::vector<TextHit> hits;
  if (corpus.total_tokens() == 0 || k == 0 || terms.empty()) return hits;
  CorpusScan scan(corpus, counts);
  if (!scan.resolve(terms)) return hits;

  const size_t nq = terms.size();
  std::vector<uint64_t> frequencies(nq);
  for (size_t q = 0; q < nq; ++q) frequencies[q] = scan.postings(q).size();
  const std::vector<size_t> order = order_by_frequency(frequencies);
  const auto n = static_cast<double>(corpus.document_count());
  const double avgdl = static_cast<double>(corpus.total_tokens()) / n;
  std::vector<double> idf(nq);
  for (size_t q = 0; q < nq; ++q) idf[q] = term_idf(n, static_cast<double>(frequencies[q]));

  // The candidates are the documents of the shortest postings.
  hits.reserve(frequencies[order[0]]);
  uint32_t tf[kMaxQueryTerms];
  for (const TextCorpus::Posting& posting : scan.postings(order[0])) {
    const TextCorpus::Document& doc = scan.document(posting.document);
    if (!scan.match(doc, order, posting.frequency, tf)) continue;
    hits.push_back(TextHit{doc.id, score_document(order, idf, tf, doc.token_count, avgdl)});
  }
  keep_best(hits, k);
  return hits;
}

FullTextResult<std::vector<TextHit>> search_full_text_filtered(const TextCorpus& corpus,
                                                               std::string_view query, uint64_t k,
                                                               std::span<const int64_t> allowed,
                                                               TextSearchCounts* counts) {
  if (allowed.size() > kMaxAllowedIds) return full_text_fail(FullTextError::InvalidInput);
  CorpusScan scan(corpus, nullptr);
  std::vector<uint32_t> subset;  // the allowed documents' slots, in ID order
  subset.reserve(allowed.size());
  for (size_t i = 0; i < allowed.size(); ++i) {
    ZQ_INVARIANT(i == 0 || allowed[i - 1] < allowed[i], "allowed IDs are strictly ascending");
    const uint32_t slot = scan.slot_of(allowed[i]);
    if (slot == UINT32_MAX) return full_text_fail(FullTextError::InvalidInput);
    subset.push_back(slot);
  }
  if (allowed.size() == corpus.document_count()) return search_full_text(corpus, query, k, counts);
  scan.report = counts;
  if (query.size() > kMaxQueryBytes || k > kMaxSearchResults) {
    return full_text_fail(FullTextError::Bounds);
  }
  auto terms_read = query_terms(query);
  if (!terms_read) return full_text_fail(terms_read.error());
  const std::vector<std::string>& terms = *terms_read;
  std::vector<TextHit> hits;
  if (allowed.empty()) return hits;
  uint64_t subset_tokens = 0;
  for (uint32_t slot : subset) subset_tokens += scan.document(slot).token_count;
  if (k == 0 || terms.empty() || subset_tokens == 0) return hits;
  if (!scan.resolve(terms)) return hits;

  SubsetMarks& marks = subset_marks();
  ++marks.serial;
  if (marks.stamp.size() < scan.document_slots()) marks.stamp.resize(scan.document_slots());
  for (uint32_t slot : subset) marks.stamp[slot] = marks.serial;
  auto in_subset = [&](uint32_t slot) { return marks.stamp[slot] == marks.serial; };

  // Each term's document frequency within the subset: from its postings when they are shorter
  // than the subset, else by looking the term up in every document of the subset.
  const size_t nq = terms.size();
  std::vector<uint64_t> frequencies(nq, 0);
  for (size_t q = 0; q < nq; ++q) {
    const std::vector<TextCorpus::Posting>& postings = scan.postings(q);
    if (postings.size() <= subset.size()) {
      scan.counts.frequency_probes += postings.size();
      for (const TextCorpus::Posting& posting : postings) {
        frequencies[q] += in_subset(posting.document);
      }
    } else {
      scan.counts.frequency_probes += subset.size();
      for (uint32_t slot : subset) frequencies[q] += scan.frequency_in(scan.document(slot), q) != 0;
    }
    if (frequencies[q] == 0) return hits;
  }
  const std::vector<size_t> order = order_by_frequency(frequencies);
  const auto n = static_cast<double>(allowed.size());
  const double avgdl = static_cast<double>(subset_tokens) / n;
  std::vector<double> idf(nq);
  for (size_t q = 0; q < nq; ++q) idf[q] = term_idf(n, static_cast<double>(frequencies[q]));

  // The candidates are the subset's documents holding the first term: taken from its postings,
  // or from the subset when that is smaller.
  hits.reserve(frequencies[order[0]]);
  uint32_t tf[kMaxQueryTerms];
  auto consider = [&](uint32_t slot, uint32_t first_tf) {
    const TextCorpus::Document& doc = scan.document(slot);
    if (!scan.match(doc, order, first_tf, tf)) return;
    hits.push_back(TextHit{doc.id, score_document(order, idf, tf, doc.token_count, avgdl)});
  };
  const std::vector<TextCorpus::Posting>& first = scan.postings(order[0]);
  if (first.size() <= subset.size()) {
    for (const TextCorpus::Posting& posting : first) {
      if (in_subset(posting.document)) consider(posting.document, posting.frequency);
    }
  } else {
    for (uint32_t slot : subset) {
      const uint32_t first_tf = scan.frequency_in(scan.document(slot), order[0]);
      if (first_tf != 0) consider(slot, first_tf);
    }
  }
  keep_best(hits, k);
  return hits;
}

}  // namespace zq
