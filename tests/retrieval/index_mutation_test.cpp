// Applying row writes to one persistent retrieval index: documents leave and arrive by ID,
// unchanged documents cost nothing and change neither generation nor pending flag, a changed ID
// moves the document, and rows the index does not hold as they stand are refused.
#include "retrieval/index_mutation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/bm25.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::I;
using testing::N;
using testing::Rows;
using testing::T;

// Only body is indexed; note changes never reach the index.
const std::vector<std::string> kColumns = {"id", "body", "note"};

// The fixture loads two rows at generation 5, giving 17 bytes ("red fox " 8 + "lazy dog " 9). It
// then clears pending_write so each test can see whether its own mutation sets it.
class IndexMutation : public ::testing::Test {
 protected:
  void SetUp() override {
    index_.definition = {"ft", "docs", "id", {RetrievalIndexKind::FullText{{"body"}}}};
    ASSERT_TRUE(apply({}, {{I(1), T("red fox"), N()}, {I(2), T("lazy dog"), N()}}, 5));
    index_.pending_write = false;
  }
  Status apply(const Rows& old_rows, const Rows& new_rows, uint64_t generation) {
    return apply_retrieval_mutation(index_, kColumns, old_rows, new_rows, generation);
  }
  // Body IDs and source IDs are read separately, so a test can check that both move together. The
  // map yields its IDs in ascending order.
  std::vector<int64_t> ids() const { return std::get<TextCorpus>(index_.body).document_ids(); }
  std::vector<int64_t> source_ids() const {
    std::vector<int64_t> out;
    for (const auto& [id, entry] : index_.sources) out.push_back(id);
    return out;
  }
  PersistentRetrievalIndex index_;
};

// Only note differs. Since the digest covers indexed values only, the generation stays at 5 rather
// than taking 9, and nothing is marked pending.
TEST_F(IndexMutation, UnchangedIndexedColumnsChangeNothing) {
  const auto sources = index_.sources;
  ASSERT_TRUE(apply({{I(1), T("red fox"), N()}, {I(2), T("lazy dog"), N()}},
                    {{I(1), T("red fox"), T("noted")}, {I(2), T("lazy dog"), I(4)}}, 9));
  EXPECT_EQ(index_.generation, 5u);
  EXPECT_FALSE(index_.pending_write);
  EXPECT_EQ(index_.sources, sources);
  EXPECT_EQ(index_.source_bytes, 17u);
}

// "grey wolf " (10) replaces "red fox " (8): 17 − 8 + 10 = 19.
TEST_F(IndexMutation, ChangedTextReplacesTheDocument) {
  ASSERT_TRUE(apply({{I(1), T("red fox"), N()}}, {{I(1), T("grey wolf"), N()}}, 9));
  EXPECT_EQ(index_.generation, 9u);
  EXPECT_TRUE(index_.pending_write);
  EXPECT_EQ(index_.source_bytes, 19u);
  EXPECT_EQ(std::get<TextCorpus>(index_.body).document_frequency("fox"), 0u);
  EXPECT_EQ(std::get<TextCorpus>(index_.body).document_frequency("wolf"), 1u);
}

// The swap passes only because both old rows leave before the new rows arrive. Otherwise ID 7
// would meet the 7 still held.
TEST_F(IndexMutation, ChangedIdMovesTheDocument) {
  ASSERT_TRUE(apply({{I(1), T("red fox"), N()}}, {{I(7), T("red fox"), N()}}, 9));
  EXPECT_EQ(ids(), (std::vector<int64_t>{2, 7}));
  EXPECT_EQ(source_ids(), (std::vector<int64_t>{2, 7}));
  EXPECT_EQ(index_.generation, 9u);
  EXPECT_TRUE(index_.pending_write);
  // Two rows swapping their IDs.
  ASSERT_TRUE(apply({{I(2), T("lazy dog"), N()}, {I(7), T("red fox"), N()}},
                    {{I(7), T("lazy dog"), N()}, {I(2), T("red fox"), N()}}, 10));
  EXPECT_EQ(ids(), (std::vector<int64_t>{2, 7}));
  auto hits = search_full_text(std::get<TextCorpus>(index_.body), "fox", 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().id, 2);
}

// A NULL body still costs its trailing space: 8 + 1 = 9.
TEST_F(IndexMutation, DeleteAndInsert) {
  ASSERT_TRUE(apply({{I(2), T("lazy dog"), N()}}, {}, 6));
  EXPECT_EQ(ids(), (std::vector<int64_t>{1}));
  EXPECT_EQ(index_.source_bytes, 8u);
  ASSERT_TRUE(apply({}, {{I(2), N(), N()}}, 7));
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(index_.source_bytes, 9u);
  EXPECT_EQ(index_.generation, 7u);
}

// An old row must match the held document by ID and digest, so "red fix" and the unknown ID 3 are
// refused. A row listed twice is refused too. New rows may not repeat an ID among themselves or
// reuse one the index keeps.
TEST_F(IndexMutation, Refusals) {
  const std::string mismatch =
      "data corruption: persistent retrieval: mutation source does not match the current index";
  struct Case {
    Rows old_rows;
    Rows new_rows;
    std::string expected;
  };
  const Case cases[] = {
      {{{I(3), T("red fox"), N()}}, {}, mismatch},
      {{{I(1), T("red fix"), N()}}, {}, mismatch},
      {{{I(1), T("red fox"), N()}, {I(1), T("red fox"), N()}}, {}, mismatch},
      {{}, {{I(5), T("a"), N()}, {I(5), T("b"), N()}}, "schema error: duplicate persistent retrieval ID"},
      // An insert reusing an ID the index holds.
      {{}, {{I(2), T("b"), N()}}, "schema error: duplicate persistent retrieval ID"},
      {{}, {{I(5), I(5), N()}}, "schema error: full-text columns must be TEXT or NULL"},
      {{{N(), T("red fox"), N()}}, {},
       "schema error: persistent retrieval IDs must be unique signed integers"},
  };
  // Taken once, since every case is refused and must leave the sources as they are.
  const auto sources = index_.sources;
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(apply(c.old_rows, c.new_rows, 9)), c.expected);
    EXPECT_EQ(index_.sources, sources);
    EXPECT_EQ(index_.generation, 5u);
  }
}

// 128 × 65,536 = 8,388,608. Counting the new document before the old one left would need 8,454,144
// bytes; afterwards one more empty document (1 byte) is refused.
TEST_F(IndexMutation, BudgetsCountAfterTheRemovals) {
  // Fill the 8 MiB: replacing a full-size document by another one fits only because the old one
  // leaves first.
  const std::string big(65535, 'w');
  ASSERT_TRUE(apply({{I(1), T("red fox"), N()}, {I(2), T("lazy dog"), N()}}, {}, 6));
  Rows rows;
  for (int64_t id = 0; id < 128; ++id) rows.push_back({I(id), T(big), N()});
  ASSERT_TRUE(apply({}, rows, 7));
  EXPECT_EQ(index_.source_bytes, 8388608u);
  ASSERT_TRUE(apply({{I(0), T(big), N()}}, {{I(0), T(std::string(65535, 'v')), N()}}, 8));
  EXPECT_EQ(error_text(apply({}, {{I(500), T(""), N()}}, 9)),
            "query resource limit exceeded: persistent retrieval source budget exceeded");
}

// An ID is unchanged only when it is in both maps with equal digests. ID 4 differs in its digest
// byte, and IDs 1 and 0 are each on one side only, which leaves 2 and 9 in ascending order.
TEST(UnchangedSourceIds, SameIdAndHashOnly) {
  // Only the ID and the first digest byte are set, which is all that tells these documents apart.
  auto doc = [](int64_t id, uint8_t hash) {
    SourceDocument d;
    d.id = id;
    d.document_hash[0] = hash;
    return std::pair<const int64_t, SourceDocument>(id, d);
  };
  const std::map<int64_t, SourceDocument> leaving{doc(1, 1), doc(2, 2), doc(4, 4), doc(9, 9)};
  const std::map<int64_t, SourceDocument> arriving{doc(0, 0), doc(2, 2), doc(4, 5), doc(9, 9)};
  EXPECT_EQ(unchanged_source_ids(leaving, arriving), (std::vector<int64_t>{2, 9}));
  EXPECT_TRUE(unchanged_source_ids({}, arriving).empty());
}

}  // namespace
}  // namespace zq
