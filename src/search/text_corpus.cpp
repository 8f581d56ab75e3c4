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

uint32_t TextCorpus::find_term(std::string_view term, uint64_t hash) const {
  return table_.find(hash, [&](uint32_t slot) { return same_term_bytes(terms_[slot].text, term); });
}

void TextCorpus::release_term(uint32_t slot) {
  Term& term = terms_[slot];
  table_.erase(term.hash, slot);
  term.text.clear();
  term.document_frequency = 0;
  free_terms_.push_back(slot);
}

void TextCorpus::place_document(int64_t id, uint64_t token_count, uint64_t source_len,
                                uint32_t first_term, uint32_t term_count) {
  uint32_t doc_slot;
  if (!free_documents_.empty()) {
    doc_slot = free_documents_.back();
    free_documents_.pop_back();
  } else {
    doc_slot = static_cast<uint32_t>(documents_.size());
    documents_.emplace_back();
  }
  Document& doc = documents_[doc_slot];
  doc.id = id;
  doc.token_count = token_count;
  doc.source_len = source_len;
  doc.first_term = first_term;
  doc.term_count = term_count;
  doc.live = true;
  slot_of_id_.emplace(id, doc_slot);
  total_tokens_ += token_count;
  total_source_bytes_ += source_len;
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

uint64_t TextCorpus::term_entry_count() const {
  uint64_t entries = 0;
  for (const Document& doc : documents_) {
    if (doc.live) entries += doc.term_count;
  }
  return entries;
}

std::vector<std::string> TextCorpus::vocabulary() const {
  std::vector<std::string> words;
  words.reserve(table_.size());
  for (const Term& term : terms_) {
    if (term.document_frequency != 0) words.push_back(term.text);
  }
  std::sort(words.begin(), words.end());
  return words;
}

uint64_t TextCorpus::document_frequency(std::string_view term) const {
  const uint32_t slot = find_term(term);
  return slot == TermTable::kNone ? 0 : terms_[slot].document_frequency;
}

namespace {

// Scratch of one add: the document's distinct terms in first-seen order and, per vocabulary
// slot, where that term sits in the list (valid when its stamp is the current add's).
struct AddScratch {
  std::vector<uint32_t> slots;
  std::vector<uint32_t> frequencies;
  std::vector<uint32_t> created;  // slots of terms this add put into the vocabulary
  std::vector<uint64_t> stamp;    // per vocabulary slot
  std::vector<uint32_t> position;
  uint64_t serial = 0;
  std::string token;
};

AddScratch& add_scratch() {
  thread_local AddScratch scratch;
  return scratch;
}

}  // namespace

FullTextResult<void> add_text_document(TextCorpus& corpus, int64_t id, std::string_view text) {
  using Term = TextCorpus::Term;
  const auto existing = corpus.slot_of_id_.find(id);
  const bool replacing = existing != corpus.slot_of_id_.end();
  const uint64_t old_len = replacing ? corpus.documents_[existing->second].source_len : 0;
  if (text.size() > kMaxTextDocumentBytes ||
      text.size() + corpus.total_source_bytes_ - old_len > kMaxTextCorpusBytes) {
    return full_text_fail(FullTextError::Bounds);
  }
  if (!replacing && corpus.slot_of_id_.size() >= kMaxTextDocuments) {
    return full_text_fail(FullTextError::Bounds);
  }

  // Count the terms. A term not yet in the vocabulary goes in at once, with no documents; a
  // failure below takes it out again.
  AddScratch& s = add_scratch();
  s.slots.clear();
  s.frequencies.clear();
  s.created.clear();
  ++s.serial;
  auto undo_created = [&] {
    for (uint32_t slot : s.created) corpus.release_term(slot);
  };
  uint64_t token_count = 0;
  bool too_many_terms = false;
  FullTextTokens tokens(text);
  while (tokens.next(s.token)) {
    ++token_count;
    const uint64_t hash = hash_term(s.token);
    uint32_t slot = corpus.find_term(s.token, hash);
    if (slot == TermTable::kNone) {
      if (!corpus.free_terms_.empty()) {
        slot = corpus.free_terms_.back();
        corpus.free_terms_.pop_back();
      } else {
        slot = static_cast<uint32_t>(corpus.terms_.size());
        corpus.terms_.emplace_back();
      }
      Term& term = corpus.terms_[slot];
      term.text = s.token;
      term.hash = hash;
      term.document_frequency = 0;
      corpus.table_.insert(hash, slot);
      s.created.push_back(slot);
    }
    if (slot >= s.stamp.size()) {
      s.stamp.resize(corpus.terms_.size(), 0);
      s.position.resize(corpus.terms_.size(), 0);
    }
    if (s.stamp[slot] == s.serial) {
      ++s.frequencies[s.position[slot]];
      continue;
    }
    if (s.slots.size() == kMaxDocumentDistinctTerms) {
      too_many_terms = true;
      break;
    }
    s.stamp[slot] = s.serial;
    s.position[slot] = static_cast<uint32_t>(s.slots.size());
    s.slots.push_back(slot);
    s.frequencies.push_back(1);
  }
  // The vocabulary now holds the old terms and this document's new ones; terms only the replaced
  // document uses still count.
  if (too_many_terms || corpus.table_.size() > kMaxVocabularyTerms) {
    undo_created();
    return full_text_fail(FullTextError::Bounds);
  }

  // Every check has passed: from here on the corpus changes. The new document's terms gain it
  // before the old document leaves, so terms both use stay in the vocabulary.
  for (uint32_t slot : s.slots) corpus.terms_[slot].document_frequency++;
  if (replacing) remove_text_document(corpus, id);
  // After the removal, which may compact the term lists.
  const auto first = static_cast<uint32_t>(corpus.term_counts_.size());
  for (size_t i = 0; i < s.slots.size(); ++i) {
    corpus.term_counts_.push_back(TextCorpus::TermCount{s.slots[i], s.frequencies[i]});
  }
  corpus.place_document(id, token_count, text.size(), first,
                        static_cast<uint32_t>(s.slots.size()));
  return {};
}

bool remove_text_document(TextCorpus& corpus, int64_t id) {
  const auto it = corpus.slot_of_id_.find(id);
  if (it == corpus.slot_of_id_.end()) return false;
  const uint32_t doc_slot = it->second;
  corpus.slot_of_id_.erase(it);
  TextCorpus::Document& doc = corpus.documents_[doc_slot];
  corpus.total_tokens_ -= doc.token_count;
  corpus.total_source_bytes_ -= doc.source_len;
  for (const TextCorpus::TermCount& tc : corpus.terms_of(doc)) {
    TextCorpus::Term& term = corpus.terms_[tc.term];
    ZQ_INVARIANT(term.document_frequency > 0, "a document's term counts it");
    if (--term.document_frequency == 0) corpus.release_term(tc.term);
  }
  corpus.dead_term_counts_ += doc.term_count;
  doc = TextCorpus::Document{};
  corpus.free_documents_.push_back(doc_slot);
  // Replaced and removed documents leave their term lists behind; reclaim them once they
  // outweigh the live ones.
  if (corpus.dead_term_counts_ > 4096 &&
      corpus.dead_term_counts_ * 2 > corpus.term_counts_.size()) {
    corpus.compact_term_counts();
  }
  return true;
}

void restore_text_document(TextCorpus& corpus, int64_t id,
                           std::span<const std::pair<std::string_view, uint32_t>> terms,
                           uint64_t token_count, uint64_t source_len) {
  ZQ_INVARIANT(!corpus.contains(id), "a restored document is new");
  const auto first = static_cast<uint32_t>(corpus.term_counts_.size());
  for (const auto& [text, frequency] : terms) {
    const uint64_t hash = hash_term(text);
    uint32_t slot = corpus.find_term(text, hash);
    if (slot == TermTable::kNone) {
      if (!corpus.free_terms_.empty()) {
        slot = corpus.free_terms_.back();
        corpus.free_terms_.pop_back();
      } else {
        slot = static_cast<uint32_t>(corpus.terms_.size());
        corpus.terms_.emplace_back();
      }
      TextCorpus::Term& term = corpus.terms_[slot];
      term.text = std::string(text);
      term.hash = hash;
      term.document_frequency = 0;
      corpus.table_.insert(hash, slot);
    }
    corpus.terms_[slot].document_frequency++;
    corpus.term_counts_.push_back(TextCorpus::TermCount{slot, frequency});
  }
  corpus.place_document(id, token_count, source_len, first, static_cast<uint32_t>(terms.size()));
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
    if (auto added = add_text_document(corpus, id, text); !added) {
      return full_text_fail(added.error());
    }
  }
  return corpus;
}

}  // namespace zq
