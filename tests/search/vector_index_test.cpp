/*
 * Tests VectorIndex together with the free functions that insert into it, search it, measure
 * distances and name its errors. Each test builds its own index, fills it through insert_vector,
 * and checks the results of search_vectors or search_vectors_filtered against exact hits, sizes
 * and error kinds. The cases pin down validation (length, finiteness, nonzero under cosine),
 * result order (distance, then ID), the limit on k, the count and element budgets, and that erase
 * leaves the other vectors readable.
 */
#include "search/vector_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zq {
namespace {

using Vec = std::vector<float>;
using Hits = std::vector<VectorHit>;
// Infinity and NaN feed the validation cases below; both are refused under either metric.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each case is checked twice: once as a stored vector and once as a query.
TEST(VectorIndex, ValidationOfStoredAndQueryVectors) {
  struct Case {
    const char* name;
    VectorMetric metric;
    Vec vector;
    bool valid;
  };
  // Negative zero compares equal to zero, so the all-zero cosine case is refused even with a -0.0f
  // component. 1e-45f rounds to a subnormal and must still count as nonzero. Squared Euclidean
  // accepts the zero vector.
  const std::vector<Case> cases = {
      {"right length", VectorMetric::Cosine, {1, 0, 0}, true},
      {"too short", VectorMetric::Cosine, {1, 0}, false},
      {"too long", VectorMetric::SquaredEuclidean, {1, 0, 0, 0}, false},
      {"NaN", VectorMetric::SquaredEuclidean, {1, kNaN, 0}, false},
      {"infinity", VectorMetric::Cosine, {1, kInf, 0}, false},
      {"negative infinity", VectorMetric::SquaredEuclidean, {-kInf, 0, 0}, false},
      {"all zero under cosine", VectorMetric::Cosine, {0, -0.0f, 0}, false},
      {"all zero under squared Euclidean", VectorMetric::SquaredEuclidean, {0, 0, 0}, true},
      {"smallest subnormal is nonzero", VectorMetric::Cosine, {0, 1e-45f, 0}, true},
  };
  for (const Case& c : cases) {
    // A fresh dimension-3 index per case, so the size is 1 after a valid insert and 0 after a
    // refused one.
    VectorIndex index(3, c.metric);
    auto inserted = insert_vector(index, 1, c.vector);
    EXPECT_EQ(inserted.has_value(), c.valid) << c.name;
    EXPECT_EQ(index.size(), c.valid ? 1u : 0u) << c.name;
    if (!c.valid) {
      EXPECT_EQ(inserted.error(), VectorError::InvalidVector) << c.name;
    }
    // The same rules hold for a query, before k is looked at.
    ASSERT_TRUE(insert_vector(index, 2, Vec{1, 1, 1}));
    // With k of zero a valid query returns an empty list rather than an error, so has_value
    // matches valid exactly.
    auto searched = search_vectors(index, c.vector, 0);
    EXPECT_EQ(searched.has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(searched.error(), VectorError::InvalidVector) << c.name;
    }
  }
}

// EXPECT_EQ demands exact values. For squared Euclidean, {1,2,0} against {3,4,0} gives 2² + 2² =
// 8. The cosine values 2, 1 and 0 for opposite, orthogonal and scaled vectors equal one minus
// cosine similarities of −1, 0 and 1.
TEST(VectorIndex, DistancesOfKnownVectors) {
  struct Case {
    const char* name;
    VectorMetric metric;
    Vec stored, query;
    double distance;
  };
  const std::vector<Case> cases = {
      {"identical, squared Euclidean", VectorMetric::SquaredEuclidean, {1, 2, 3}, {1, 2, 3}, 0.0},
      {"squared Euclidean", VectorMetric::SquaredEuclidean, {1, 2, 0}, {3, 4, 0}, 8.0},
      {"opposite under cosine", VectorMetric::Cosine, {1, -2, 3}, {-1, 2, -3}, 2.0},
      {"orthogonal under cosine", VectorMetric::Cosine, {1, 0, 0}, {0, 5, 0}, 1.0},
      {"scaled copy under cosine", VectorMetric::Cosine, {2, 0, 0}, {0.5f, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vector_distance(c.metric, c.stored, c.query), c.distance) << c.name;
  }
  // A query identical to a stored vector: zero or a tiny residue, never negative.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> component(-3.0f, 3.0f);
  for (int i = 0; i < 200; ++i) {
    Vec v(17);
    for (float& x : v) x = component(rng);
    // Rounding may leave a residue in a vector's cosine distance to itself; it must stay in [0,
    // 1e-12).
    const double d = vector_distance(VectorMetric::Cosine, v, v);
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1e-12);
    Vec opposite = v;
    for (float& x : opposite) x = -x;
    // Rounding must not push the distance between a vector and its negation above 2 either.
    EXPECT_LE(vector_distance(VectorMetric::Cosine, v, opposite), 2.0);
  }
}

// Searches score vectors several at a time; every distance must be bit for bit the one-vector
// distance, and the order score ascending then ID ascending.
TEST(VectorIndex, SearchOrdersByDistanceThenId) {
  for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::SquaredEuclidean}) {
    VectorIndex index(5, metric);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    std::vector<std::pair<int64_t, Vec>> stored;
    // The IDs are unsorted and include a negative one, so a correct order cannot come from
    // insertion order.
    for (int64_t id : {40, -3, 17, 8, 2, 33, 5, 11, 29}) {  // two blocks of four and one more
      Vec v(5);
      for (float& x : v) x = component(rng);
      stored.emplace_back(id, v);
      ASSERT_TRUE(insert_vector(index, id, v));
    }
    // Two vectors equal to the query's twin: a tie, broken by ID.
    const Vec twin = {0.25f, -0.5f, 0.75f, 0.1f, 0.2f};
    // 71 goes in before 70, so only the ID tie-break can put 70 first.
    ASSERT_TRUE(insert_vector(index, 71, twin));
    ASSERT_TRUE(insert_vector(index, 70, twin));
    stored.emplace_back(71, twin);
    stored.emplace_back(70, twin);

    // A k of 100 exceeds the eleven stored vectors, so all of them come back.
    auto hits = search_vectors(index, twin, 100);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), stored.size());
    EXPECT_EQ((*hits)[0].id, 70);
    EXPECT_EQ((*hits)[1].id, 71);
    for (size_t i = 0; i < hits->size(); ++i) {
      const VectorHit& hit = (*hits)[i];
      const auto v = index.find(hit.id);
      ASSERT_TRUE(v);
      // Exact double equality: the batched score must match vector_distance bit for bit.
      EXPECT_EQ(hit.distance, vector_distance(metric, *v, twin));
      if (i > 0) {
        const VectorHit& prev = (*hits)[i - 1];
        // Adjacent hits have strictly rising distance, or equal distance with a rising ID.
        EXPECT_TRUE(prev.distance < hit.distance ||
                    (prev.distance == hit.distance && prev.id < hit.id));
      }
    }
    auto top3 = search_vectors(index, twin, 3);
    ASSERT_TRUE(top3);
    // A smaller k must give a prefix of the full ordering.
    EXPECT_EQ(*top3, Hits(hits->begin(), hits->begin() + 3));
    // A k of 101 is refused as Budget, while 100 passed above.
    EXPECT_EQ(search_vectors(index, twin, 101).error(), VectorError::Budget);
    EXPECT_EQ(*search_vectors(index, twin, 0), Hits{});
  }
}

// Vector id sits at {id, 0}, so its squared distance to the origin is id². IDs 2, 5 and 6 give 4,
// 25 and 36.
TEST(VectorIndex, FilteredSearch) {
  VectorIndex index(2, VectorMetric::SquaredEuclidean);
  for (int64_t id = 1; id <= 6; ++id) {
    ASSERT_TRUE(insert_vector(index, id, Vec{static_cast<float>(id), 0}));
  }
  const Vec query = {0, 0};
  auto hits = search_vectors_filtered(index, query, 10, std::vector<int64_t>{2, 5, 6});
  ASSERT_TRUE(hits);
  EXPECT_EQ(*hits, (Hits{{2, 4.0}, {5, 25.0}, {6, 36.0}}));

  // A subset naming ID 9, which was never inserted, is refused with InvalidVector.
  EXPECT_EQ(search_vectors_filtered(index, query, 10, std::vector<int64_t>{2, 9}).error(),
            VectorError::InvalidVector);
  // A subset of 10001 IDs, most of them absent from the index, is also refused with InvalidVector.
  std::vector<int64_t> too_many(10001);
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i] = static_cast<int64_t>(i);
  EXPECT_EQ(search_vectors_filtered(index, query, 10, too_many).error(),
            VectorError::InvalidVector);
  // An empty subset still checks the query and k.
  EXPECT_EQ(*search_vectors_filtered(index, query, 10, std::vector<int64_t>{}), Hits{});
  // A one-component query against a dimension-2 index fails even when the subset is empty.
  EXPECT_EQ(search_vectors_filtered(index, Vec{0}, 10, std::vector<int64_t>{}).error(),
            VectorError::InvalidVector);
  EXPECT_EQ(search_vectors_filtered(index, query, 101, std::vector<int64_t>{}).error(),
            VectorError::Budget);
}

// At dimension 1 the index takes 10000 vectors. A new ID beyond that is refused with Budget and
// the size stays 10000. Replacing an existing ID at the limit still succeeds and overwrites the
// stored vector.
TEST(VectorIndex, CountAndComponentBudgets) {
  VectorIndex small(1, VectorMetric::SquaredEuclidean);
  for (int64_t id = 0; id < 10000; ++id) ASSERT_TRUE(insert_vector(small, id, Vec{1}));
  EXPECT_EQ(insert_vector(small, 10000, Vec{1}).error(), VectorError::Budget);
  EXPECT_EQ(small.size(), 10000u);
  EXPECT_TRUE(insert_vector(small, 9999, Vec{2}));  // replacing at the limit
  EXPECT_EQ((*small.find(9999))[0], 2.0f);

  // 1024 vectors of 4096 components make 4,194,304 elements. The 1025th is refused with Budget
  // even though the count is far below the 10000 reached above. Replacing ID 5 is still allowed.
  VectorIndex wide(4096, VectorMetric::Cosine);
  const Vec v(4096, 0.5f);
  for (int64_t id = 0; id < 1024; ++id) ASSERT_TRUE(insert_vector(wide, id, v));
  EXPECT_EQ(insert_vector(wide, 1024, v).error(), VectorError::Budget);
  EXPECT_EQ(wide.size(), 1024u);
  EXPECT_TRUE(insert_vector(wide, 5, Vec(4096, -1.0f)));
  EXPECT_EQ((*wide.find(5))[4095], -1.0f);
}

// erase returns true only for an ID that is present, so a second erase of 2 returns false. The
// survivors keep their {id, −id} vectors, whose squared distances to the origin are 2·id²: 2, 18
// and 32.
TEST(VectorIndex, EraseKeepsTheOtherVectors) {
  VectorIndex index(2, VectorMetric::SquaredEuclidean);
  for (int64_t id = 1; id <= 5; ++id) {
    ASSERT_TRUE(insert_vector(index, id, Vec{static_cast<float>(id), -static_cast<float>(id)}));
  }
  EXPECT_TRUE(index.erase(2));
  EXPECT_FALSE(index.erase(2));
  EXPECT_TRUE(index.erase(5));
  EXPECT_EQ(index.ids(), (std::vector<int64_t>{1, 3, 4}));
  for (int64_t id : {1, 3, 4}) {
    const auto v = index.find(id);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0], static_cast<float>(id));
    EXPECT_EQ((*v)[1], -static_cast<float>(id));
  }
  auto hits = search_vectors(index, Vec{0, 0}, 10);
  ASSERT_TRUE(hits);
  EXPECT_EQ(*hits, (Hits{{1, 2.0}, {3, 18.0}, {4, 32.0}}));
}

TEST(VectorError, DisplayTexts) {
  EXPECT_STREQ(vector_error_text(VectorError::Budget),
               "vector index exceeds its dimension, document or element budget");
  EXPECT_STREQ(vector_error_text(VectorError::InvalidVector),
               "vectors must match dimensions and contain finite values; cosine vectors must be "
               "nonzero");
}

}  // namespace
}  // namespace zq
