#include "search/bm25.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zq {
namespace {

using Hits = std::vector<TextHit>;

const std::map<int64_t, std::string> kCorpus = {
    {1, "The quick brown fox jumps over the lazy dog"},
    {2, "the quick blue hare"},
    {3, "Lazy brown dogs and lazy foxes, lazy days"},
    {4, "a fox, a dog, and a brown cow"},
    {7, "brown brown brown"},
    {-5, "quick thinking"},
};

TextCorpus fixture_corpus() {
  TextCorpus corpus;
  for (const auto& [id, text] : kCorpus) EXPECT_TRUE(add_text_document(corpus, id, text));
  return corpus;
}

Hits search(const TextCorpus& corpus, std::string_view query, uint64_t k = 10) {
  auto hits = search_full_text(corpus, query, k);
  EXPECT_TRUE(hits) << query;
  return hits ? *hits : Hits{};
}

Hits search_subset(const TextCorpus& corpus, std::string_view query,
                   const std::vector<int64_t>& allowed, uint64_t k = 10) {
  auto hits = search_full_text_filtered(corpus, query, k, allowed);
  EXPECT_TRUE(hits) << query;
  return hits ? *hits : Hits{};
}

// The expected scores were printed by tests/search/bm25_reference.py, which applies the BM25
// formula in the same order of operations to the same corpus without any of the engine's code;
// they are compared bit for bit. Documents 3 and 4 tie on "brown" and come out by ID.
TEST(Bm25, ScoresMatchTheIndependentReference) {
  const TextCorpus corpus = fixture_corpus();
  EXPECT_EQ(search(corpus, "brown"),
            (Hits{{7, 0.772174996973648},
                  {3, 0.3781360397079192},
                  {4, 0.3781360397079192},
                  {1, 0.3561324339490532}}));
  EXPECT_EQ(search(corpus, "Quick, BROWN!"), (Hits{{1, 0.9148329631072849}}));
  EXPECT_EQ(search(corpus, "lazy dog"), (Hits{{1, 1.6598175087316949}}));
  EXPECT_EQ(search(corpus, "fox dog brown"),
            (Hits{{4, 2.140505202297179}, {1, 2.015949942680748}}));
}

TEST(Bm25, SubsetSearchTakesItsStatisticsFromTheSubset) {
  const TextCorpus corpus = fixture_corpus();
  EXPECT_EQ(search_subset(corpus, "brown", {1, 3, 4}),
            (Hits{{3, 0.13575280211365515}, {4, 0.13575280211365515}, {1, 0.12929976398501306}}));
  EXPECT_EQ(search_subset(corpus, "lazy brown", {1, 3, 7}),
            (Hits{{3, 0.8316570265455964}, {1, 0.5279431602841226}}));
  // The whole corpus as the subset is the plain search.
  EXPECT_EQ(search_subset(corpus, "brown", {-5, 1, 2, 3, 4, 7}), search(corpus, "brown"));
  // A subset where one term occurs nowhere matches nothing, though the corpus has the term.
  EXPECT_EQ(search_subset(corpus, "lazy brown", {4, 7}), Hits{});
}

TEST(Bm25, ResultsAreCutToKAfterOrdering) {
  const TextCorpus corpus = fixture_corpus();
  EXPECT_EQ(search(corpus, "brown", 2), (Hits{{7, 0.772174996973648}, {3, 0.3781360397079192}}));
  EXPECT_EQ(search(corpus, "brown", 3).back().id, 4);
  EXPECT_EQ(search(corpus, "brown", 0), Hits{});
  EXPECT_EQ(search_subset(corpus, "brown", {1, 3, 4}, 1).front().id, 3);
}

TEST(Bm25, QueriesThatMatchNothing) {
  const TextCorpus corpus = fixture_corpus();
  // Conjunctive: one absent term empties the result however well the others match.
  EXPECT_EQ(search(corpus, "brown zebra"), Hits{});
  EXPECT_EQ(search(corpus, "?!, ... --"), Hits{});
  EXPECT_EQ(search(corpus, ""), Hits{});
  EXPECT_EQ(search(TextCorpus(), "brown"), Hits{});
  // Repeats in the query add no weight.
  EXPECT_EQ(search(corpus, "brown BROWN brown"), search(corpus, "brown"));
}

TEST(Bm25, BoundsAndInvalidInput) {
  const TextCorpus corpus = fixture_corpus();
  const TextCorpus empty;
  std::string distinct32;
  for (int i = 0; i < 32; ++i) distinct32 += "t" + std::to_string(i) + " ";
  const std::string distinct33 = distinct32 + "t32";
  const std::string bytes1024(1024, ' ');
  const std::vector<int64_t> all = {-5, 1, 2, 3, 4, 7};

  EXPECT_TRUE(search_full_text(empty, distinct32, 10));
  EXPECT_EQ(search_full_text(empty, distinct33, 10).error(), FullTextError::Bounds);
  EXPECT_TRUE(search_full_text(corpus, bytes1024, 10));
  EXPECT_EQ(search_full_text(corpus, bytes1024 + "a", 10).error(), FullTextError::Bounds);
  EXPECT_TRUE(search_full_text(corpus, "brown", 100));
  EXPECT_EQ(search_full_text(corpus, "brown", 101).error(), FullTextError::Bounds);

  // Filtered: the subset is checked first, then the query bounds.
  EXPECT_EQ(search_full_text_filtered(corpus, "brown", 10, std::vector<int64_t>{1, 6}).error(),
            FullTextError::InvalidInput);
  EXPECT_EQ(search_full_text_filtered(corpus, "brown", 101, std::vector<int64_t>{1, 6}).error(),
            FullTextError::InvalidInput);
  std::vector<int64_t> too_many(10001);
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i] = static_cast<int64_t>(i);
  EXPECT_EQ(search_full_text_filtered(corpus, "brown", 10, too_many).error(),
            FullTextError::InvalidInput);
  EXPECT_EQ(search_full_text_filtered(corpus, distinct33, 10, std::vector<int64_t>{1}).error(),
            FullTextError::Bounds);
  EXPECT_EQ(search_full_text_filtered(corpus, "brown", 101, std::vector<int64_t>{}).error(),
            FullTextError::Bounds);
  EXPECT_EQ(search_full_text_filtered(corpus, "brown", 101, all).error(), FullTextError::Bounds);
  EXPECT_EQ(search_subset(corpus, "brown", {}), Hits{});
}

// A subset made only of documents without tokens has no average length to score with.
TEST(Bm25, SubsetWithoutTokensMatchesNothing) {
  TextCorpus corpus = fixture_corpus();
  ASSERT_TRUE(add_text_document(corpus, 20, " ... "));
  EXPECT_EQ(search_subset(corpus, "brown", {20}), Hits{});
}

}  // namespace
}  // namespace zq
