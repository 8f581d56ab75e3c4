// Rank fusion and the JSON of hits: fused scores and ranks, the sides a weight of 0 or 1 leaves
// out, the fused order with its ties, the cut to the limit, and the hit objects' texts.
#include "retrieval/hits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zq {
namespace {

using List = std::vector<std::pair<int64_t, double>>;

TEST(RankFusion, HalfWeightAddsBothSides) {
  // ID 1 is first in both lists; ID 2 is second in the vector list only.
  const std::vector<RetrievalHit> hits =
      fuse_ranked_lists(List{{1, 3.0}}, List{{1, 0.1}, {2, 0.2}}, 0.5, 2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (RetrievalHit{1, 1, 0.5 / 61.0 + 0.5 / 61.0, 1}));
  EXPECT_EQ(hits[1], (RetrievalHit{2, std::nullopt, 0.5 / 62.0, 2}));
  EXPECT_EQ(hits[0].score, 1.0 / 61.0);
  EXPECT_EQ(build_hybrid_hits(hits),
            R"([{"id":"1","score":0.01639344262295082,"text_rank":1,"vector_rank":1},)"
            R"({"id":"2","score":0.008064516129032258,"text_rank":null,"vector_rank":2}])");
}

TEST(RankFusion, WeightZeroOrOneLeavesOneSideOut) {
  const List text{{5, 9.0}, {6, 8.0}};
  const List vector{{7, 0.0}, {12, 0.5}};
  // w = 0: no entry comes from the full-text list; the order is the vector list's.
  EXPECT_EQ(build_hybrid_hits(fuse_ranked_lists(text, vector, 0.0, 10)),
            R"([{"id":"7","score":0.01639344262295082,"text_rank":null,"vector_rank":1},)"
            R"({"id":"12","score":0.016129032258064516,"text_rank":null,"vector_rank":2}])");
  // w = 1: the same for the vector list.
  const std::vector<RetrievalHit> text_only = fuse_ranked_lists(text, vector, 1.0, 10);
  ASSERT_EQ(text_only.size(), 2u);
  EXPECT_EQ(text_only[0], (RetrievalHit{5, 1, 1.0 / 61.0, std::nullopt}));
  EXPECT_EQ(text_only[1], (RetrievalHit{6, 2, 1.0 / 62.0, std::nullopt}));
}

TEST(RankFusion, EqualScoresByAscendingIdThenCutToLimit) {
  // 9 is first in the text list and 4 first in the vector list: equal scores at w = 0.5.
  const List text{{9, 1.0}};
  const List vector{{4, 0.0}, {3, 0.1}};
  std::vector<RetrievalHit> hits = fuse_ranked_lists(text, vector, 0.5, 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].id, 4);
  EXPECT_EQ(hits[1].id, 9);
  EXPECT_EQ(hits[2].id, 3);
  EXPECT_EQ(fuse_ranked_lists(text, vector, 0.5, 1).size(), 1u);
  EXPECT_EQ(build_hybrid_hits(fuse_ranked_lists(text, vector, 0.5, 0)), "[]");
}

TEST(HitJson, FullTextAndVectorObjects) {
  EXPECT_EQ(build_full_text_hits(List{{7, 1.25}, {-3, 0.5}}),
            R"([{"id":"7","score":1.25},{"id":"-3","score":0.5}])");
  EXPECT_EQ(build_full_text_hits(List{}), "[]");
  // Doubles: ".0" on integral values, plain from 1e-5 to below 1e16, exponent form outside.
  EXPECT_EQ(build_vector_hits(List{{0, 0.0},
                                   {1, 2.0},
                                   {2, 1e-7},
                                   {3, 2.5e-6},
                                   {4, 1e-5},
                                   {5, 1e16},
                                   {6, 1234567890123456.0},
                                   {INT64_MIN, 0.1}}),
            R"([{"distance":0.0,"id":"0"},{"distance":2.0,"id":"1"},{"distance":1e-7,"id":"2"},)"
            R"({"distance":2.5e-6,"id":"3"},{"distance":0.00001,"id":"4"},)"
            R"({"distance":1e16,"id":"5"},{"distance":1234567890123456.0,"id":"6"},)"
            R"({"distance":0.1,"id":"-9223372036854775808"}])");
}

}  // namespace
}  // namespace zq
