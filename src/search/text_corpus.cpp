#include "search/text_corpus.h"

#include <algorithm>

#include "base/fault.h"
#include "search/tokenizer.h"

namespace zq {

const char* full_text_error_text(FullTextError error) {
  switch (error) {
    case FullTextError::Bounds:
      return "full-text input exceeds its configured bounds";
    case FullTextError::InvalidInput:
      return "expected unique integer document IDs and text columns";
  }
  return "";
}

namespace {

// A slot of `items` for a new element: the last freed one, or a new one at the end.
template <typename T>
uint32_t take_slot(std::vector<uint32_t>& free_slots, std::vector<T>& items) {
  if (free_slots.empty()) {
    items.emplace_back();
    return static_cast<uint32_t>(items.size() - 1);
  }
  const uint32_t slot = free_slots.back();
  free_slots.pop_back();
  return slot;
}

}  // namespace

uint32_t TextCorpus::find_term(std::string_view term, uint64_t hash) const {
  return table_.find(hash, [&](uint32_t slot) { return same_term_bytes(terms_[slot].text, term); });
}

uint32_t TextCorpus::add_term(std::string_view term, uint64_t hash) {
  const uint32_t slot = take_slot(free_terms_, terms_);
  Term& entry = terms_[slot];
  entry.text.assign(term);
  entry.hash = hash;
  table_.insert(hash, slot);
  return slot;
}

const TextCorpus::TermCount* TextCorpus::find_term_count(const Document& doc,
                                                         uint32_t term) const {
  const std::span<const TermCount> terms = terms_of(doc);
  const auto it = std::lower_bound(terms.begin(), terms.end(), term,
                                   [](const TermCount& tc, uint32_t t) { return tc.term < t; });
  return it != terms.end() && it->term == term ? &*it : nullptr;
}

void TextCorpus::release_term(uint32_t slot) {
  Term& term = terms_[slot];
  table_.erase(term.hash, slot);
  term.text.clear();
  std::vector<Posting>().swap(term.postings);
  free_terms_.push_back(slot);
}

uint32_t TextCorpus::enter_document(int64_t id, uint64_t token_count, uint64_t source_len,
                                    std::span<const std::pair<uint32_t, uint32_t>> terms,
                                    std::vector<uint32_t>* pending_postings) {
  const uint32_t doc_slot = take_slot(free_documents_, documents_);
  Document& doc = documents_[doc_slot];
  doc.id = id;
  doc.token_count = token_count;
  doc.source_len = source_len;
  doc.first_term = static_cast<uint32_t>(term_counts_.size());
  doc.term_count = static_cast<uint32_t>(terms.size());
  doc.live = true;
  if (pending_postings != nullptr) {
    if (pending_postings->size() < terms_.size()) pending_postings->resize(terms_.size(), 0);
    for (const auto& [slot, frequency] : terms) {
      ZQ_INVARIANT(frequency <= kMaxTextDocumentBytes, "a term occurs at most once per byte");
      ++(*pending_postings)[slot];
      term_counts_.push_back(TermCount{slot, frequency, 0});
    }
  } else {
    for (uint32_t i = 0; i < terms.size(); ++i) {
      const auto [slot, frequency] = terms[i];
      ZQ_INVARIANT(frequency <= kMaxTextDocumentBytes, "a term occurs at most once per byte");
      std::vector<Posting>& postings = terms_[slot].postings;
      term_counts_.push_back(TermCount{slot, frequency, static_cast<uint32_t>(postings.size())});
      postings.push_back(Posting{doc_slot, frequency, i});
    }
  }
  total_tokens_ += token_count;
  total_source_bytes_ += source_len;
  return doc_slot;
}

void TextCorpus::fill_postings(const std::vector<uint32_t>& counts) {
  // The postings, in document order, from the term lists as they were entered.
  std::vector<Posting*> next(counts.size());
  for (size_t slot = 0; slot < counts.size(); ++slot) {
    std::vector<Posting>& postings = terms_[slot].postings;
    postings.resize(counts[slot]);
    next[slot] = postings.data();
  }
  std::vector<uint32_t> first(documents_.size());
  for (uint32_t doc_slot = 0; doc_slot < documents_.size(); ++doc_slot) {
    first[doc_slot] = documents_[doc_slot].first_term;
    for (const TermCount& tc : terms_of(documents_[doc_slot])) {
      *next[tc.term]++ = Posting{doc_slot, tc.frequency, 0};
    }
  }
  // The term lists again, ascending by slot: the terms in slot order hand each of their
  // documents its next entry. This sorts every list at once, with no comparisons.
  std::vector<uint32_t> filled(documents_.size(), 0);
  for (uint32_t slot = 0; slot < counts.size(); ++slot) {
    std::vector<Posting>& postings = terms_[slot].postings;
    for (uint32_t k = 0; k < postings.size(); ++k) {
      Posting& posting = postings[k];
      const uint32_t entry = filled[posting.document]++;
      term_counts_[first[posting.document] + entry] = TermCount{slot, posting.frequency, k};
      posting.entry = entry;
    }
  }
}

void TextCorpus::erase_document(uint32_t doc_slot) {
  Document& doc = documents_[doc_slot];
  total_tokens_ -= doc.token_count;
  total_source_bytes_ -= doc.source_len;
  for (const TermCount& tc : terms_of(doc)) {
    std::vector<Posting>& postings = terms_[tc.term].postings;
    ZQ_INVARIANT(tc.posting < postings.size() && postings[tc.posting].document == doc_slot,
                 "a document's term entry points at its posting");
    // The last posting fills the hole; its document's entry learns the new place.
    const Posting moved = postings.back();
    postings.pop_back();
    if (tc.posting < postings.size()) {
      postings[tc.posting] = moved;
      term_counts_[documents_[moved.document].first_term + moved.entry].posting = tc.posting;
    }
    if (postings.empty()) release_term(tc.term);
  }
  dead_term_counts_ += doc.term_count;
  doc = Document{};
  free_documents_.push_back(doc_slot);
  // Replaced and removed documents leave their term lists behind; reclaim them once they
  // outweigh the live ones.
  if (dead_term_counts_ > 4096 && dead_term_counts_ * 2 > term_counts_.size()) {
    compact_term_counts();
  }
}

void TextCorpus::compact_term_counts() {
  std::vector<TermCount> compacted;
  compacted.reserve(term_counts_.size() - dead_term_counts_);
  for (Document& doc : documents_) {
    if (!doc.live) continue;
    const auto first = static_cast<uint32_t>(compacted.size());
    const std::span<const TermCount> terms = terms_of(doc);
    compacted.insert(compacted.end(), terms.begin(), terms.end());
    doc.first_term = first;
  }
  term_counts_ = std::move(compacted);
  dead_term_counts_ = 0;
}

std::vector<int64_t> TextCorpus::document_ids() const {
  std::vector<int64_t> ids;
  ids.reserve(slot_of_id_.size());
  for (const auto& [id, slot] : slot_of_id_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<TextDocument> TextCorpus::document(int64_t id) const {
  const auto it = slot_of_id_.find(id);
  if (it == slot_of_id_.end()) return std::nullopt;
  const Document& doc = documents_[it->second];
  TextDocument out;
  out.token_count = doc.token_count;
  out.source_len = doc.source_len;
  for (const TermCount& tc : terms_of(doc)) out.terms.emplace_back(terms_[tc.term].text, tc.frequency);
  std::sort(out.terms.begin(), out.terms.end());
  return out;
}

uint64_t TextCorpus::term_entry_count() const { return term_counts_.size() - dead_term_counts_; }

std::vector<std::string> TextCorpus::vocabulary() const {
  std::vector<std::string> words;
  words.reserve(table_.size());
  for (const Term& term : terms_) {
    if (!term.postings.empty()) words.push_back(term.text);
  }
  std::sort(words.begin(), words.end());
  return words;
}

uint64_t TextCorpus::document_frequency(std::string_view term) const {
  const uint32_t slot = find_term(term);
  return slot == TermTable::kNone ? 0 : terms_[slot].postings.size();
}

std::vector<std::pair<int64_t, uint32_t>> TextCorpus::postings(std::string_view term) const {
  std::vector<std::pair<int64_t, uint32_t>> out;
  const uint32_t slot = find_term(term);
  if (slot == TermTable::kNone) return out;
  out.reserve(terms_[slot].postings.size());
  for (const Posting& p : terms_[slot].postings) {
    out.emplace_back(documents_[p.document].id, p.frequency);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Scratch of one add or restore: the document's distinct terms (vocabulary slot and frequency)
// and, per vocabulary slot, where that term sits in the list (valid when its stamp is the
// current add's).
struct AddScratch {
  std::vector<std::pair<uint32_t, uint32_t>> terms;
  std::vector<uint32_t> created;  // slots of terms this add put into the vocabulary
  std::vector<uint64_t> stamp;    // per vocabulary slot
  std::vector<uint32_t> position;
  uint64_t serial = 0;
};

AddScratch& add_scratch() {
  thread_local AddScratch scratch;
  return scratch;
}

// A document's terms in the order its term list keeps them (slots are distinct).
void sort_by_slot(std::vector<std::pair<uint32_t, uint32_t>>& terms) {
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

FullTextResult<uint64_t> TextCorpus::count_terms(std::string_view text, uint64_t replaced_len,
                                                 bool replacing) {
  if (text.size() > kMaxTextDocumentBytes ||
      text.size() + total_source_bytes_ - replaced_len > kMaxTextCorpusBytes) {
    return full_text_fail(FullTextError::Bounds);
  }
  if (!replacing && slot_of_id_.size() >= kMaxTextDocuments) {
    return full_text_fail(FullTextError::Bounds);
  }

  // Count the terms. A term not yet in the vocabulary goes in at once, with no postings; a
  // failure below takes it out again.
  AddScratch& s = add_scratch();
  s.terms.clear();
  s.created.clear();
  ++s.serial;
  uint64_t token_count = 0;
  bool too_many_terms = false;
  FullTextTokens tokens(text);
  std::string_view token;
  while (tokens.next(token)) {
    ++token_count;
    const uint64_t hash = hash_term(token);
    uint32_t slot = find_term(token, hash);
    if (slot == TermTable::kNone) {
      slot = add_term(token, hash);
      s.created.push_back(slot);
    }
    if (slot >= s.stamp.size()) {
      s.stamp.resize(terms_.size(), 0);
      s.position.resize(terms_.size(), 0);
    }
    if (s.stamp[slot] == s.serial) {
      ++s.terms[s.position[slot]].second;
      continue;
    }
    if (s.terms.size() == kMaxDocumentDistinctTerms) {
      too_many_terms = true;
      break;
    }
    s.stamp[slot] = s.serial;
    s.position[slot] = static_cast<uint32_t>(s.terms.size());
    s.terms.emplace_back(slot, 1);
  }
  // The vocabulary now holds the old terms and this document's new ones; terms only the replaced
  // document uses still count.
  if (too_many_terms || table_.size() > kMaxVocabularyTerms) {
    for (uint32_t slot : s.created) release_term(slot);
    return full_text_fail(FullTextError::Bounds);
  }
  return token_count;
}

FullTextResult<void> add_text_document(TextCorpus& corpus, int64_t id, std::string_view text) {
  const auto existing = corpus.slot_of_id_.find(id);
  const bool replacing = existing != corpus.slot_of_id_.end();
  const uint64_t old_len = replacing ? corpus.documents_[existing->second].source_len : 0;
  const FullTextResult<uint64_t> token_count = corpus.count_terms(text, old_len, replacing);
  if (!token_count) return full_text_fail(token_count.error());

  // Every check has passed: from here on the corpus changes. The new document enters before the
  // old one leaves, so terms both use stay in the vocabulary.
  std::vector<std::pair<uint32_t, uint32_t>>& terms = add_scratch().terms;
  sort_by_slot(terms);
  const uint32_t doc_slot = corpus.enter_document(id, *token_count, text.size(), terms, nullptr);
  if (replacing) {
    corpus.erase_document(existing->second);
    existing->second = doc_slot;
  } else {
    corpus.slot_of_id_.emplace(id, doc_slot);
  }
  return {};
}

bool remove_text_document(TextCorpus& corpus, int64_t id) {
  const auto it = corpus.slot_of_id_.find(id);
  if (it == corpus.slot_of_id_.end()) return false;
  const uint32_t doc_slot = it->second;
  corpus.slot_of_id_.erase(it);
  corpus.erase_document(doc_slot);
  return true;
}

void restore_text_document(TextCorpus& corpus, int64_t id,
                           std::span<const std::pair<std::string_view, uint32_t>> terms,
                           uint64_t token_count, uint64_t source_len) {
  ZQ_INVARIANT(!corpus.contains(id), "a restored document is new");
  AddScratch& s = add_scratch();
  s.terms.clear();
  for (const auto& [text, frequency] : terms) {
    const uint64_t hash = hash_term(text);
    const uint32_t slot = corpus.find_term(text, hash);
    s.terms.emplace_back(slot != TermTable::kNone ? slot : corpus.add_term(text, hash), frequency);
  }
  sort_by_slot(s.terms);
  corpus.slot_of_id_.emplace(id,
                             corpus.enter_document(id, token_count, source_len, s.terms, nullptr));
}

FullTextResult<TextCorpus> build_text_corpus(const QueryResult& result, std::string_view id_column,
                                             std::span<const std::string> text_columns) {
  const auto* rows = std::get_if<RowsResult>(&result);
  if (rows == nullptr) return full_text_fail(FullTextError::InvalidInput);
  if (text_columns.empty() || text_columns.size() > kMaxTextColumns ||
      rows->rows.size() > kMaxTextDocuments) {
    return full_text_fail(FullTextError::Bounds);
  }
  auto position_of = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < rows->columns.size(); ++i) {
      if (rows->columns[i] == name) return i;
    }
    return std::nullopt;
  };
  const std::optional<size_t> id_position = position_of(id_column);
  if (!id_position) return full_text_fail(FullTextError::InvalidInput);
  std::vector<size_t> text_positions;
  for (const std::string& name : text_columns) {
    const std::optional<size_t> position = position_of(name);
    if (!position) return full_text_fail(FullTextError::InvalidInput);
    text_positions.push_back(*position);
  }

  TextCorpus corpus;
  corpus.slot_of_id_.reserve(rows->rows.size());
  corpus.documents_.reserve(rows->rows.size());
  // Room for the term lists: prose has a distinct term for every eight or so bytes of a row.
  uint64_t text_bytes = 0;
  for (const std::vector<Value>& row : rows->rows) {
    for (size_t position : text_positions) {
      if (position < row.size() && row[position].is_text()) {
        text_bytes += row[position].as_text().size();
      }
    }
  }
  corpus.term_counts_.reserve(std::min<uint64_t>(text_bytes, kMaxTextCorpusBytes) / 8);
  // Each term's postings are built once every row is in, at their exact size: the number of
  // documents using the term, counted as the rows enter.
  std::vector<uint32_t> posting_counts;
  std::string text;
  for (const std::vector<Value>& row : rows->rows) {
    if (*id_position >= row.size() || !row[*id_position].is_int()) {
      return full_text_fail(FullTextError::InvalidInput);
    }
    const int64_t id = row[*id_position].as_int();
    if (corpus.contains(id)) return full_text_fail(FullTextError::InvalidInput);
    text.clear();
    for (size_t position : text_positions) {
      if (position >= row.size()) return full_text_fail(FullTextError::InvalidInput);
      const Value& cell = row[position];
      std::string_view piece;
      if (cell.is_text()) {
        piece = cell.as_text();
      } else if (!cell.is_null()) {
        return full_text_fail(FullTextError::InvalidInput);
      }
      if (text.size() + piece.size() > kMaxTextDocumentBytes - 1) {
        return full_text_fail(FullTextError::Bounds);
      }
      text.append(piece);
      text.push_back(' ');
    }
    // The IDs are distinct, so every row is a new document; its postings wait for the fill.
    const FullTextResult<uint64_t> token_count = corpus.count_terms(text, 0, false);
    if (!token_count) return full_text_fail(token_count.error());
    corpus.slot_of_id_.emplace(id, corpus.enter_document(id, *token_count, text.size(),
                                                         add_scratch().terms, &posting_counts));
  }
  corpus.fill_postings(posting_counts);
  return corpus;
}

}  // namespace zq
