// The column index's tree against an ordered map of the same keys and lists, on generated data:
// ascending loads (the append path), shuffled and interleaved keys of every kind, lookups of
// present and absent keys, bounds, both walking directions, copies and moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/column_index.h"
#include "storage/index_tree.h"

namespace zq {
namespace {

using Reference = std::map<Value, std::vector<RowAddress>>;

// gcc 12 takes the destruction of a moved-from temporary value in here for a free of a non-heap
// object (a false -Wfree-nonheap-object); the function is plain value construction.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
Value generated_key(std::mt19937_64& rng, int64_t range) {
  // n lies in [-range/4, range - range/4 - 1]; for range 1000 that is -250 to 749. range must be
  // positive for the modulo.
  const int64_t n = static_cast<int64_t>(rng() % static_cast<uint64_t>(range)) - range / 4;
  // Choices 0 to 3 each come one time in eight and the default takes the other four, so about half
  // the keys are integers.
  switch (rng() % 8) {
    case 0:
      return Value::null();
    case 1:
      // n * 1000000 plus 0, 500000 or 1000000, so n with 1000000 added equals n + 1 with 0 added,
      // which gives repeated keys.
      return Value::decimal(i128{n} * 1000000 + static_cast<int64_t>(rng() % 3) * 500000);
    case 2:
      return Value::text("k" + std::to_string(n));
    case 3:
      // Two-byte blobs: the low byte of n, then 0 to 3.
      return Value::blob({static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(rng() % 4)});
    default:
      return Value::integer(n);
  }
}
#pragma GCC diagnostic pop

// The forward walk compares each key and its whole address list in map order; the reverse walk
// checks keys only.
void expect_same(const IndexTree& tree, const Reference& reference) {
  ASSERT_EQ(tree.size(), reference.size());
  ASSERT_EQ(tree.empty(), reference.empty());
  auto it = tree.begin();
  for (const auto& [key, addresses] : reference) {
    ASSERT_NE(it, tree.end());
    ASSERT_EQ(it->first, key);
    ASSERT_EQ(it->second, addresses);
    ++it;
  }
  EXPECT_EQ(it, tree.end());
  auto back = tree.rbegin();
  for (auto r = reference.rbegin(); r != reference.rend(); ++r, ++back) {
    ASSERT_NE(back, tree.rend());
    ASSERT_EQ(back->first, r->first);
  }
  EXPECT_EQ(back, tree.rend());
}

// Each probe key's find, lower_bound and upper_bound land where the map's do.
void expect_same_bounds(const IndexTree& tree, const Reference& reference,
                        const std::vector<Value>& probes) {
  // Each iterator becomes (found, key), with end as (false, null), so positions from two container
  // types can be compared.
  const auto position = [&](Reference::const_iterator at) -> std::pair<bool, Value> {
    if (at == reference.end()) return {false, Value::null()};
    return {true, at->first};
  };
  const auto tree_position = [&](IndexTree::const_iterator at) -> std::pair<bool, Value> {
    if (at == tree.end()) return {false, Value::null()};
    return {true, at->first};
  };
  for (const Value& probe : probes) {
    EXPECT_EQ(tree_position(tree.find(probe)), position(reference.find(probe)))
        << format_value_debug(probe);
    EXPECT_EQ(tree_position(tree.lower_bound(probe)), position(reference.lower_bound(probe)))
        << format_value_debug(probe);
    EXPECT_EQ(tree_position(tree.upper_bound(probe)), position(reference.upper_bound(probe)))
        << format_value_debug(probe);
    EXPECT_EQ(tree.contains(probe), reference.contains(probe));
  }
}

TEST(IndexTree, MatchesAnOrderedMapOnGeneratedLoads) {
  struct Case {
    const char* name;
    size_t inserts;
    int64_t key_range;
    bool ascending;
  };
  const Case cases[] = {
      {"empty", 0, 1, false},
      {"one leaf", 20, 1000, false},
      {"ascending ints, several levels", 150000, 0, true},
      {"shuffled, mostly distinct", 60000, 1000000, false},
      {"shuffled, many repeats", 60000, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seed comes from the insert count, so every run repeats the same data; the two
    // 60000-insert cases share a seed and differ only in key range.
    std::mt19937_64 rng(c.inserts * 31 + 7);
    IndexTree tree;
    Reference reference;
    // Fixed probes at the extremes: null, the smallest and largest integers, and empty text and
    // blob.
    std::vector<Value> probes = {Value::null(), Value::integer(INT64_MIN),
                                 Value::integer(INT64_MAX), Value::text(""), Value::blob({})};
    for (size_t i = 0; i < c.inserts; ++i) {
      // Ascending keys are the even integers 0, 2, 4 and so on, each one new.
      const Value key = c.ascending ? Value::integer(static_cast<int64_t>(i) * 2)
                                    : generated_key(rng, c.key_range);
      const auto address = static_cast<RowAddress>(i);
      bool added = false;
      // list_for finds or creates the key's list and reports creation through added, which must
      // match whether the map inserted.
      tree.list_for(key, &added).push_back(address);
      auto [slot, fresh] = reference.try_emplace(key);
      slot->second.push_back(address);
      ASSERT_EQ(added, fresh);
      // Every 97th key becomes a probe known to be present.
      if (i % 97 == 0) probes.push_back(key);
      if (i % 89 == 0) {
        // Ascending loads probe odd integers, which are never keys; other loads probe keys drawn
        // from twice the range, often absent.
        probes.push_back(c.ascending ? Value::integer(static_cast<int64_t>(i) * 2 + 1)
                                     : generated_key(rng, c.key_range * 2));
      }
    }
    expect_same(tree, reference);
    expect_same_bounds(tree, reference, probes);

    const IndexTree copy = tree;
    EXPECT_TRUE(copy == tree);
    expect_same(copy, reference);
    // Moving out of the copy gives moved the copy's contents and leaves the copy empty, as checked
    // next.
    IndexTree moved = std::move(const_cast<IndexTree&>(copy));
    EXPECT_TRUE(moved == tree);
    // A moved-from tree is empty and usable; a tree assigned over holds only what it took.
    EXPECT_TRUE(copy.empty());
    IndexTree assigned;
    // assigned holds 100 keys before the move-assignment; afterwards it must match the map alone.
    for (int64_t k = 0; k < 100; ++k) assigned.list_for(Value::integer(k)).push_back(1);
    assigned = std::move(moved);
    expect_same(assigned, reference);
    // moved, emptied by the assignment above, takes a new key as a fresh tree would.
    moved.list_for(Value::integer(5)).push_back(5);
    EXPECT_EQ(moved.size(), 1u);
    moved = std::move(assigned);
    if (!reference.empty()) {
      // Changing a list in moved leaves tree unchanged, so the two share no lists.
      moved.list_for(reference.begin()->first).push_back(999999999);
      EXPECT_FALSE(moved == tree);
    }
  }
}

TEST(IndexTree, ColumnIndexEncodingWalksKeysInMapOrder) {
  std::mt19937_64 rng(11);
  ColumnIndex index;
  Reference reference;
  for (RowAddress a = 0; a < 5000; ++a) {
    const Value key = generated_key(rng, 3000);
    // Each insert appends a to its key's list, as reference does.
    insert_index_entry(index, key, a);
    reference[key].push_back(a);
  }
  // The encoding the map's order gives, written out here as the format describes it.
  std::vector<uint8_t> expected;
  // Appends v as width little-endian bytes.
  const auto put = [&](uint64_t v, int width) {
    for (int b = 0; b < width; ++b) expected.push_back(static_cast<uint8_t>(v >> (8 * b)));
  };
  // The encoding starts with the count of distinct keys, in four bytes.
  put(reference.size(), 4);
  for (const auto& [key, addresses] : reference) {
    // Each key is a tag byte then its body: 0 alone for null; 1 and eight bytes for an integer; 6
    // and the 128-bit value, low then high eight bytes, for a decimal; 2 or 3, a four-byte length
    // and the bytes for text or blob.
    switch (key.kind()) {
      case ValueKind::Null:
        put(0, 1);
        break;
      case ValueKind::Int:
        put(1, 1);
        put(static_cast<uint64_t>(key.as_int()), 8);
        break;
      case ValueKind::Decimal:
        put(6, 1);
        put(static_cast<uint64_t>(static_cast<u128>(key.as_decimal())), 8);
        put(static_cast<uint64_t>(static_cast<u128>(key.as_decimal()) >> 64), 8);
        break;
      case ValueKind::Text:
        put(2, 1);
        put(key.as_text().size(), 4);
        expected.insert(expected.end(), key.as_text().begin(), key.as_text().end());
        break;
      case ValueKind::Blob:
        put(3, 1);
        put(key.as_blob().size(), 4);
        expected.insert(expected.end(), key.as_blob().begin(), key.as_blob().end());
        break;
    }
    // After each key come its address count in four bytes and each address in eight.
    put(addresses.size(), 4);
    for (const RowAddress a : addresses) put(a, 8);
  }
  const std::vector<uint8_t> encoded = encode_index_entries(index);
  EXPECT_EQ(encoded, expected);
  auto decoded = decode_index_entries(encoded);
  ASSERT_TRUE(decoded.has_value());
  // Decoding the bytes gives back an equal index.
  EXPECT_TRUE(*decoded == index);
  // 5000 pairs, one per insert, repeated keys included.
  EXPECT_EQ(decoded->pair_count(), 5000u);
}

TEST(AddressList, GrowsCopiesMovesAndComparesLikeAVector) {
  AddressList list;
  std::vector<RowAddress> reference;
  EXPECT_TRUE(list.empty());
  // At every length from 1 to 40, copy construction, copy assignment over a one-address list and
  // move assignment must all reproduce the vector.
  for (RowAddress a = 0; a < 40; ++a) {
    list.push_back(a * 3);
    reference.push_back(a * 3);
    ASSERT_EQ(list, reference);
    const AddressList copy = list;
    ASSERT_EQ(copy, list);
    AddressList moved = AddressList(copy);
    ASSERT_EQ(moved, reference);
    AddressList assigned;
    assigned.push_back(7);
    assigned = moved;
    ASSERT_EQ(assigned, reference);
    assigned = std::move(moved);
    ASSERT_EQ(assigned, reference);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): moved-from lists are empty
  }
  AddressList appended;
  // Appending the 40-address vector twice gives 80 addresses; the last is 39 * 3 = 117.
  appended.append(reference);
  appended.append(reference);
  EXPECT_EQ(appended.size(), 80u);
  EXPECT_EQ(static_cast<std::vector<RowAddress>>(appended).back(), 39u * 3);
  // The appended list differs from list, which holds the 40 only.
  EXPECT_FALSE(appended == list);
}

// Random operations on lists of every form (empty, one address in the word, a heap block, and
// a lone address with the top bit set, which can't live in the word) against a vector.
TEST(AddressList, MatchesAVectorUnderRandomOperationsOnEveryForm) {
  std::mt19937_64 rng(24);
  const auto address = [&] {
    const RowAddress a = rng() % 1000;
    // One address in five has bit 63 set.
    return rng() % 5 == 0 ? a | (RowAddress{1} << 63) : a;
  };
  std::vector<AddressList> lists(6);
  std::vector<std::vector<RowAddress>> reference(6);
  for (int step = 0; step < 4000; ++step) {
    const size_t i = rng() % lists.size();
    const size_t j = rng() % lists.size();
    // Operations: push (two chances in seven), append of 0 to 2 addresses, reserve of 0 to 5, copy
    // (i may equal j), move between distinct lists, or an occasional reset.
    switch (rng() % 7) {
      case 0:
      case 1: {
        const RowAddress a = address();
        lists[i].push_back(a);
        reference[i].push_back(a);
        break;
      }
      case 2: {
        std::vector<RowAddress> more(rng() % 3);
        for (RowAddress& a : more) a = address();
        lists[i].append(more);
        reference[i].insert(reference[i].end(), more.begin(), more.end());
        break;
      }
      case 3:
        lists[i].reserve(rng() % 6);
        break;
      case 4:
        lists[i] = lists[j];
        reference[i] = reference[j];
        break;
      case 5:
        if (i != j) {
          lists[i] = std::move(lists[j]);
          reference[i] = std::move(reference[j]);
          // A moved-from vector's contents are unspecified, so it is cleared to stand for the
          // empty moved-from list.
          reference[j].clear();
        }
        break;
      default:
        // Resets happen only one time in four, so lists grow more often than they empty.
        if (rng() % 4 == 0) {
          lists[i] = AddressList();
          reference[i].clear();
        }
        break;
    }
    // All six lists are compared after every step, so a mismatch is reported at the step that made
    // it.
    for (size_t k = 0; k < lists.size(); ++k) {
      ASSERT_EQ(lists[k].size(), reference[k].size()) << "step " << step;
      ASSERT_EQ(lists[k], reference[k]) << "step " << step;
      ASSERT_EQ(lists[k].empty(), reference[k].empty());
    }
  }
}

}  // namespace
}  // namespace zq
