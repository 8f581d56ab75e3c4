// The corpus's postings against a plain model: generated corpora changed by adds, replacements
// and removals are searched through the postings and by a walk over every document of the model,
// which must agree bit for bit; and a search visits only the documents of its rarest term.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "search/bm25.h"
#include "search/text_corpus.h"
#include "search/tokenizer.h"

namespace zq {
namespace {

using Hits = std::vector<TextHit>;

struct ModelDocument {
  std::map<std::string, uint32_t> terms;
  uint64_t token_count = 0;
};

// The live documents by ID, each with its counted terms.
using Model = std::map<int64_t, ModelDocument>;

ModelDocument model_document(const std::string& text) {
  ModelDocument doc;
  for (const std::string& token : collect_full_text_tokens(text)) {
    ++doc.terms[token];
    ++doc.token_count;
  }
  return doc;
}

// Ranks the documents of `subset` (every document of the model when null) by walking all of
// them: statistics over the subset, a document matching when it holds every distinct query term,
// contributions added from 0.0 in the order of the terms' document frequencies (ties bytewise).
Hits walk_search(const Model& model, const std::string& query, uint64_t k,
                 const std::vector<int64_t>* subset = nullptr) {
  std::vector<std::string> terms = collect_full_text_tokens(query);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  std::vector<const ModelDocument*> docs;
  std::vector<int64_t> ids;
  for (const auto& [id, doc] : model) {
    if (subset == nullptr || std::binary_search(subset->begin(), subset->end(), id)) {
      docs.push_back(&doc);
      ids.push_back(id);
    }
  }
  uint64_t tokens = 0;
  for (const ModelDocument* doc : docs) tokens += doc->token_count;
  if (k == 0 || terms.empty() || tokens == 0) return {};
  std::vector<uint64_t> df(terms.size(), 0);
  for (size_t q = 0; q < terms.size(); ++q) {
    for (const ModelDocument* doc : docs) df[q] += doc->terms.count(terms[q]);
    if (df[q] == 0) return {};
  }
  std::vector<size_t> order(terms.size());
  for (size_t q = 0; q < order.size(); ++q) order[q] = q;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return df[a] < df[b]; });
  const auto n = static_cast<double>(docs.size());
  const double avgdl = static_cast<double>(tokens) / n;
  Hits hits;
  for (size_t d = 0; d < docs.size(); ++d) {
    double score = 0.0;
    bool all = true;
    for (size_t q : order) {
      const auto it = docs[d]->terms.find(terms[q]);
      if (it == docs[d]->terms.end()) {
        all = false;
        break;
      }
      const auto dfq = static_cast<double>(df[q]);
      const double idf = std::log(((n - dfq) + 0.5) / (dfq + 0.5) + 1.0);
      const auto tf = static_cast<double>(it->second);
      const auto dl = static_cast<double>(docs[d]->token_count);
      score += ((idf * tf) * 2.2) / ((((dl * 0.75) / avgdl) + 0.25) * 1.2 + tf);
    }
    if (all) hits.push_back(TextHit{ids[d], score});
  }
  // Scores are finite and positive here, so the total order is the usual one.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const TextHit& a, const TextHit& b) { return a.score > b.score; });
  if (hits.size() > k) hits.resize(k);
  return hits;
}

// Hits equal in IDs, order and the bits of every score.
void expect_same_hits(const Hits& got, const Hits& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << what << " at " << i;
    EXPECT_EQ(std::bit_cast<uint64_t>(got[i].score), std::bit_cast<uint64_t>(want[i].score))
        << what << " at " << i;
  }
}

// Every term's postings hold exactly the documents using it, with their frequencies.
void expect_postings_match(const TextCorpus& corpus, const Model& model) {
  std::map<std::string, std::vector<std::pair<int64_t, uint32_t>>> want;
  for (const auto& [id, doc] : model) {
    for (const auto& [term, frequency] : doc.terms) want[term].emplace_back(id, frequency);
  }
  std::vector<std::string> words;
  for (const auto& [term, postings] : want) words.push_back(term);
  ASSERT_EQ(corpus.vocabulary(), words);
  for (const auto& [term, postings] : want) {
    EXPECT_EQ(corpus.postings(term), postings) << term;
    EXPECT_EQ(corpus.document_frequency(term), postings.size()) << term;
  }
  EXPECT_EQ(corpus.postings("absent"), (std::vector<std::pair<int64_t, uint32_t>>{}));
}

// Ten words of very unequal frequency and short documents, so that many documents share their
// text (and tie) and a query's terms range from in almost every document to in a few.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string text() {
    static const char* words[] = {"ash", "birch", "cedar", "dogwood", "elm",
                                  "fir", "gum",   "hazel", "ilex",    "juniper"};
    std::string out;
    const size_t count = rng_() % 7;  // an empty document now and then
    for (size_t i = 0; i < count; ++i) {
      // Word w with weight 2^-w, roughly.
      size_t w = 0;
      while (w < 9 && rng_() % 2 == 0) ++w;
      out += (rng_() % 4 == 0) ? std::string(words[w]) + ", " : std::string(words[w]) + " ";
    }
    return out;
  }

  std::string query() {
    static const char* words[] = {"ash", "birch", "cedar", "dogwood", "elm", "fir", "gum",
                                  "hazel", "ilex", "juniper", "ASH", "oak"};
    std::string out;
    const size_t count = 1 + rng_() % 3;
    for (size_t i = 0; i < count; ++i) out += std::string(words[rng_() % 12]) + " ";
    return out;
  }

  uint64_t k() {
    static const uint64_t ks[] = {0, 1, 3, 10, 100};
    return ks[rng_() % 5];
  }

  int64_t id() { return static_cast<int64_t>(rng_() % 400) - 100; }

  // A strictly ascending subset of the model's IDs: none, all, or each kept with one chance in
  // `1 + rng % 4`.
  std::vector<int64_t> subset(const Model& model) {
    std::vector<int64_t> out;
    const uint32_t mode = rng_() % 6;
    for (const auto& [id, doc] : model) {
      if (mode == 0) break;
      if (mode == 1 || rng_() % (mode - 1) == 0) out.push_back(id);
    }
    return out;
  }

  uint32_t roll(uint32_t sides) { return rng_() % sides; }

 private:
  std::mt19937 rng_;
};

// One random change to both: a removal, or an add (a replacement when the ID is taken).
void change_at_random(TextCorpus& corpus, Model& model, Generator& gen) {
  const int64_t id = gen.id();
  if (gen.roll(4) == 0) {
    EXPECT_EQ(remove_text_document(corpus, id), model.erase(id) == 1);
  } else {
    const std::string text = gen.text();
    ASSERT_TRUE(add_text_document(corpus, id, text));
    model[id] = model_document(text);
  }
}

// Searches of a corpus and of the model agree, over every document and over a subset.
void expect_searches_match(const TextCorpus& corpus, const Model& model, Generator& gen,
                           const std::string& what) {
  for (int probe = 0; probe < 20; ++probe) {
    const std::string query = gen.query();
    const uint64_t k = gen.k();
    const std::string where = what + " query '" + query + "' k " + std::to_string(k);
    expect_same_hits(*search_full_text(corpus, query, k), walk_search(model, query, k), where);
    const std::vector<int64_t> subset = gen.subset(model);
    const auto filtered = search_full_text_filtered(corpus, query, k, subset);
    ASSERT_TRUE(filtered) << where;
    expect_same_hits(*filtered, walk_search(model, query, k, &subset),
                     where + " over " + std::to_string(subset.size()) + " IDs");
  }
}

TEST(CorpusPostings, SearchesEqualAWalkOverEveryDocument) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Generator gen(seed);
    TextCorpus corpus;
    Model model;
    for (int step = 0; step < 1500; ++step) {
      change_at_random(corpus, model, gen);
      if (step % 50 != 49) continue;
      ASSERT_EQ(corpus.document_count(), model.size());
      expect_postings_match(corpus, model);
      expect_searches_match(corpus, model, gen,
                            "seed " + std::to_string(seed) + " step " + std::to_string(step));
    }
  }
}

// A corpus built from rows at once holds what adding its rows one by one gives, and its
// postings and term lists stay right through later replacements and removals.
TEST(CorpusPostings, ABuiltCorpusEqualsItsRowsAddedOneByOne) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Generator gen(seed);
    std::vector<int64_t> ids;
    for (int64_t id = -100; id < 300; ++id) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    ids.resize(150 + gen.roll(250));
    RowsResult rows;
    rows.columns = {"id", "body"};
    TextCorpus added;
    Model model;
    for (int64_t id : ids) {
      // Upper-case letters now and then, which the tokenizer lowers.
      std::string text = gen.text();
      if (gen.roll(3) == 0 && !text.empty()) text[0] = static_cast<char>(std::toupper(text[0]));
      rows.rows.push_back({Value::integer(id), Value::text(text)});
      ASSERT_TRUE(add_text_document(added, id, text + " "));
      model[id] = model_document(text);
    }
    const std::vector<std::string> columns = {"body"};
    auto built = build_text_corpus(rows, "id", columns);
    ASSERT_TRUE(built);
    TextCorpus& corpus = *built;
    const std::string what = "seed " + std::to_string(seed);
    ASSERT_EQ(corpus.document_ids(), added.document_ids());
    for (int64_t id : ids) EXPECT_EQ(*corpus.document(id), *added.document(id)) << id;
    EXPECT_EQ(corpus.total_tokens(), added.total_tokens());
    EXPECT_EQ(corpus.total_source_bytes(), added.total_source_bytes());
    EXPECT_EQ(corpus.term_entry_count(), added.term_entry_count());
    expect_postings_match(corpus, model);
    expect_searches_match(corpus, model, gen, what);

    for (int step = 0; step < 600; ++step) {
      change_at_random(corpus, model, gen);
      if (step % 100 != 99) continue;
      ASSERT_EQ(corpus.document_count(), model.size());
      expect_postings_match(corpus, model);
      expect_searches_match(corpus, model, gen, what + " step " + std::to_string(step));
    }
  }
}

// The same text under many IDs: every score ties, and the cut to k keeps the lowest IDs.
TEST(CorpusPostings, TiesComeOutByIdWhateverTheOrderOfWrites) {
  TextCorpus corpus;
  Model model;
  const std::vector<int64_t> ids = {40, -3, 17, 8, 99, 0, 23, -50, 61, 5};
  for (int64_t id : ids) {
    ASSERT_TRUE(add_text_document(corpus, id, "cedar ash"));
    model[id] = model_document("cedar ash");
  }
  // Shuffle the postings' order by removing and re-adding some documents.
  for (int64_t id : {17, -50, 40}) {
    ASSERT_TRUE(remove_text_document(corpus, id));
    ASSERT_TRUE(add_text_document(corpus, id, "ash cedar"));
  }
  ASSERT_TRUE(add_text_document(corpus, 1000, "elm"));
  model[1000] = model_document("elm");
  const Hits all = *search_full_text(corpus, "ash cedar", 100);
  expect_same_hits(all, walk_search(model, "ash cedar", 100), "all");
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front().id, -50);
  EXPECT_EQ(all.back().id, 99);
  expect_same_hits(*search_full_text(corpus, "cedar", 4), walk_search(model, "cedar", 4), "k 4");
  const std::vector<int64_t> subset = {-50, -3, 8, 61, 1000};
  expect_same_hits(*search_full_text_filtered(corpus, "ash", 2, subset),
                   walk_search(model, "ash", 2, &subset), "subset");
}

// A corpus where "common" is in every document and "rare" in seven; growing the corpus leaves
// the work of a search for both the same.
TEST(CorpusPostings, ASearchVisitsOnlyTheRarestTermsDocuments) {
  auto build = [](int documents) {
    TextCorpus corpus;
    for (int id = 0; id < documents; ++id) {
      const std::string text = (id % 500 == 7 && id < 3500) ? "common rare filler" : "common filler";
      EXPECT_TRUE(add_text_document(corpus, id, text));
    }
    return corpus;
  };
  for (int documents : {3500, 9000}) {
    const TextCorpus corpus = build(documents);
    ASSERT_EQ(corpus.document_frequency("rare"), 7u);
    TextSearchCounts counts;
    const Hits hits = *search_full_text(corpus, "common rare", 10, &counts);
    EXPECT_EQ(hits.size(), 7u);
    EXPECT_EQ(counts.candidates, 7u) << documents;
    EXPECT_EQ(counts.term_lookups, 7u) << documents;  // "common" in each candidate
    EXPECT_EQ(counts.frequency_probes, 0u);

    // A subset of 100 documents, two of them with "rare": the subset's frequency of "rare" comes
    // from its 7 postings, that of "common" from the 100 documents (fewer than its postings);
    // the candidates are the 2.
    std::vector<int64_t> subset;
    for (int64_t id = 0; id < 100; ++id) subset.push_back(id * 10 + 7);
    counts = TextSearchCounts{};
    const Hits some = *search_full_text_filtered(corpus, "common rare", 10, subset, &counts);
    EXPECT_EQ(some.size(), 2u);
    EXPECT_EQ(counts.candidates, 2u);
    EXPECT_EQ(counts.frequency_probes, 7u + 100u);
    EXPECT_EQ(counts.term_lookups, 100u + 2u);
  }
}

}  // namespace
}  // namespace zq
