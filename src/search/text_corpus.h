// TextCorpus: the in-memory full-text index over documents identified by signed 64-bit IDs, with
// the fixed budgets that bound it, and the ways documents enter and leave it.
//
// A transient corpus is built from the rows of one SELECT for one request (build_text_corpus);
// a persistent one is the body of a named full-text index, kept current document by document
// (add_text_document, remove_text_document). Searches live in search/bm25.h.
//
// Each term is kept once, in the vocabulary, with its postings: one entry per document using it,
// holding the document's slot, the term's frequency there and the term's place in the document's
// term list (so a term's document frequency is the length of its postings). A document holds its
// distinct terms as vocabulary slots, in slot order, each with its frequency and the place of its
// entry in the term's postings. A search walks the shortest postings and looks every further term
// up in each candidate's own term list (a binary search), so it visits only the documents of the
// rarest term. Postings keep no order: an add appends to them and a remove moves the last entry
// into the hole (the two back references find it), so both cost a few steps per distinct term of
// the document, whatever the size of the corpus. A corpus built from a SELECT's rows enters
// every document first and then fills each term's postings once, at its exact size, and sorts
// the term lists by walking the postings in slot order. Orders that callers can
// observe (IDs ascending, terms bytewise) are produced on demand; a search's ranking does not
// depend on the order it visits documents in. An add either passes every budget and changes the
// corpus, or fails and leaves it exactly as it was. Touches no storage, SQL or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/full_text_error.h"
#include "search/term_table.h"
#include "storage/query_result.h"

namespace zq {

inline constexpr uint64_t kMaxTextDocuments = 10000;
inline constexpr uint64_t kMaxTextDocumentBytes = 65536;
inline constexpr uint64_t kMaxTextCorpusBytes = 8388608;
inline constexpr uint64_t kMaxDocumentDistinctTerms = 4096;
inline constexpr uint64_t kMaxVocabularyTerms = 65536;
inline constexpr uint64_t kMaxTextColumns = 16;
static_assert(kMaxDocumentDistinctTerms <= 4096 && kMaxTextDocumentBytes < (1u << 20),
              "a posting packs a term's frequency and place in its document into 32 bits");

// One document as the corpus holds it: its distinct terms in ascending byte order with their
// frequencies, its token count (repeats included) and the byte length of its text.
struct TextDocument {
  std::vector<std::pair<std::string, uint32_t>> terms;
  uint64_t token_count = 0;
  uint64_t source_len = 0;
  bool operator==(const TextDocument&) const = default;
};

class TextCorpus {
 public:
  size_t document_count() const { return slot_of_id_.size(); }
  size_t vocabulary_size() const { return table_.size(); }
  uint64_t total_tokens() const { return total_tokens_; }
  uint64_t total_source_bytes() const { return total_source_bytes_; }

  bool contains(int64_t id) const { return slot_of_id_.count(id) != 0; }
  // Every document ID, ascending.
  std::vector<int64_t> document_ids() const;
  std::optional<TextDocument> document(int64_t id) const;
  // Every term of the vocabulary, ascending bytewise.
  std::vector<std::string> vocabulary() const;
  // The sum over the documents of their distinct-term counts.
  uint64_t term_entry_count() const;
  // The number of documents using `term`; 0 when it is not in the vocabulary.
  uint64_t document_frequency(std::string_view term) const;
  // The documents using `term` with its frequency in each, ascending by ID; empty when the term
  // is not in the vocabulary.
  std::vector<std::pair<int64_t, uint32_t>> postings(std::string_view term) const;

  // How the corpus lays its data out (read by the searches).
  struct Posting {
    uint32_t document;        // slot in documents_
    uint32_t frequency : 20;  // at most 65,536: a document holds at most that many tokens
    uint32_t entry : 12;      // index of the term in the document's term list (under 4,096)
  };
  struct Term {
    std::string text;
    uint64_t hash = 0;
    std::vector<Posting> postings;  // empty only while the add or build that created it runs
  };
  struct TermCount {
    uint32_t term;  // slot in terms_
    uint32_t frequency;
    uint32_t posting;  // index of this document's entry in the term's postings
  };
  struct Document {
    int64_t id = 0;
    uint64_t token_count = 0;
    uint64_t source_len = 0;
    uint32_t first_term = 0;  // its terms are term_counts_[first_term, first_term + term_count),
    uint32_t term_count = 0;  // ascending by term slot
    bool live = false;
  };

 private:
  friend FullTextResult<void> add_text_document(TextCorpus&, int64_t, std::string_view);
  friend bool remove_text_document(TextCorpus&, int64_t);
  friend FullTextResult<TextCorpus> build_text_corpus(const QueryResult&, std::string_view,
                                                      std::span<const std::string>);
  friend struct CorpusScan;  // the searches' read access (search/bm25.cpp)
  friend void restore_text_document(TextCorpus&, int64_t,
                                    std::span<const std::pair<std::string_view, uint32_t>>,
                                    uint64_t, uint64_t);

  uint32_t find_term(std::string_view term, uint64_t hash) const;
  uint32_t find_term(std::string_view term) const { return find_term(term, hash_term(term)); }
  // Puts a term into the vocabulary, with no postings yet, and returns its slot.
  // REQUIRES: the term is not in the vocabulary.
  uint32_t add_term(std::string_view term, uint64_t hash);
  std::span<const TermCount> terms_of(const Document& doc) const {
    return {term_counts_.data() + doc.first_term, doc.term_count};
  }
  // The document's entry for the term in slot `term`, or null when it lacks the term.
  const TermCount* find_term_count(const Document& doc, uint32_t term) const;
  void release_term(uint32_t slot);
  // Checks the budgets for a document of `text` (replacing one of `replaced_len` bytes when
  // `replacing`) and counts its distinct terms into the add scratch (slot and frequency, in the
  // order of their first use), putting terms new to the vocabulary in with no postings. Returns
  // its token count; on failure the corpus is as it was.
  FullTextResult<uint64_t> count_terms(std::string_view text, uint64_t replaced_len,
                                       bool replacing);
  // Enters a document whose distinct terms are `terms` (slot and frequency, ascending by slot)
  // in a free document slot or a new one: its term list, its postings and the totals. Returns
  // the slot; the caller maps the ID to it. With `pending_postings` the terms may come in any
  // order and the postings wait for fill_postings: each term's entry in the vector (grown to the
  // vocabulary's slots) counts the documents that will hold a posting of it.
  uint32_t enter_document(int64_t id, uint64_t token_count, uint64_t source_len,
                          std::span<const std::pair<uint32_t, uint32_t>> terms,
                          std::vector<uint32_t>* pending_postings);
  // Builds every term's postings, each at the size `counts` gives, and puts every term list in
  // slot order. REQUIRES: every document was entered with pending postings counted in
  // `counts`, into a corpus that had no documents, and nothing was removed since.
  void fill_postings(const std::vector<uint32_t>& counts);
  // Takes the document in `doc_slot` out of its terms' postings and the totals, releases the
  // terms it was the last user of and frees the slot; the caller unmaps the ID.
  void erase_document(uint32_t doc_slot);
  void compact_term_counts();

  std::vector<Term> terms_;
  std::vector<uint32_t> free_terms_;
  TermTable table_;  // the live terms: the vocabulary
  std::vector<Document> documents_;
  std::vector<uint32_t> free_documents_;
  std::unordered_map<int64_t, uint32_t> slot_of_id_;
  std::vector<TermCount> term_counts_;
  uint64_t dead_term_counts_ = 0;  // entries of term_counts_ no live document owns
  uint64_t total_tokens_ = 0;
  uint64_t total_source_bytes_ = 0;
};

// Adds the document, or replaces the document with this ID. Fails only with Bounds, and then
// leaves the corpus unchanged.
FullTextResult<void> add_text_document(TextCorpus& corpus, int64_t id, std::string_view text);

// Removes the document; returns whether it was there.
bool remove_text_document(TextCorpus& corpus, int64_t id);

// Adds a document given as its counted terms, as a stored corpus is read back: the reader has
// already checked every budget. REQUIRES: `id` is absent, the terms are distinct, and every
// budget of the corpus still holds after the add.
void restore_text_document(TextCorpus& corpus, int64_t id,
                           std::span<const std::pair<std::string_view, uint32_t>> terms,
                           uint64_t token_count, uint64_t source_len);

// A corpus of the rows of a SELECT result: each row's ID from the first column named
// `id_column`, its text from the text columns in the order given (a NULL cell adds nothing,
// every column is followed by one space). An empty row set gives an empty corpus.
FullTextResult<TextCorpus> build_text_corpus(const QueryResult& result, std::string_view id_column,
                                             std::span<const std::string> text_columns);

}  // namespace zq
