/*
 * A B+ tree mapping Value keys to AddressLists. Inner nodes hold children and separator keys;
 * leaves hold sorted (key, list) slots in a doubly linked chain, with leftmost_ and rightmost_ at
 * its ends. Every insertion goes through insert, which returns the list for a key and creates an
 * empty one when the key is absent. A key above the current maximum goes straight into the last
 * leaf when that leaf has room. Otherwise a descent records the path so splits can move upward,
 * and a new root is grown when the top splits. During ascending loads, right-edge splits leave the
 * left node full instead of halving it.
 */
#include "storage/index_tree.h"

#include <algorithm>
#include <vector>

#include "base/fault.h"

namespace zq {
namespace {

// Inner nodes hold at least half their children once split, so this depth is never reached.
constexpr size_t kMaxDepth = 24;

}  // namespace

// The tree always has a root; an empty tree is a single empty leaf that is both end leaf.
IndexTree::IndexTree() {
  reset();
}

IndexTree::IndexTree(const IndexTree& other) : IndexTree() {
  // Entries arrive in ascending order, so every node but the last of each level stays full.
  for (const Entry& entry : other) list_for(entry.first) = entry.second;
}

IndexTree::IndexTree(IndexTree&& other) noexcept
    : arena_(std::move(other.arena_)),
      root_(std::move(other.root_)),
      leftmost_(other.leftmost_),
      rightmost_(other.rightmost_),
      size_(other.size_) {
  // The source gets a fresh empty leaf, so it remains a usable empty tree.
  other.reset();
}

IndexTree& IndexTree::operator=(const IndexTree& other) {
  // Builds a copy, then takes its nodes through the move assignment.
  if (this != &other) *this = IndexTree(other);
  return *this;
}

IndexTree& IndexTree::operator=(IndexTree&& other) noexcept {
  if (this == &other) return *this;
  root_ = std::move(other.root_);  // destroys this tree's nodes while their arena still stands
  arena_ = std::move(other.arena_);
  leftmost_ = other.leftmost_;
  rightmost_ = other.rightmost_;
  size_ = other.size_;
  other.reset();
  return *this;
}

IndexTree::~IndexTree() = default;

void IndexTree::reset() {
  auto leaf = make_node<Leaf>();
  leftmost_ = rightmost_ = leaf.get();
  root_ = std::move(leaf);
  size_ = 0;
}

namespace {

// An inner node with count children has count - 1 separators. upper_bound sends a key equal to a
// separator to the right, where that separator is the least key. For example, separators [10, 20]
// map 5 to child 0, 15 to child 1 and 20 to child 2.
template <typename InnerNode>
uint32_t child_index(const InnerNode& inner, const Value& key) {
  const Value* first = inner.keys.data();
  return static_cast<uint32_t>(std::upper_bound(first, first + inner.count - 1, key) - first);
}

template <typename LeafNode>
uint32_t slot_lower_bound(const LeafNode& leaf, const Value& key) {
  const auto* first = leaf.slots.data();
  const auto* found =
      std::lower_bound(first, first + leaf.count, key,
                       [](const auto& entry, const Value& k) { return entry.first < k; });
  return static_cast<uint32_t>(found - first);
}

template <typename LeafNode>
uint32_t slot_upper_bound(const LeafNode& leaf, const Value& key) {
  const auto* first = leaf.slots.data();
  const auto* found =
      std::upper_bound(first, first + leaf.count, key,
                       [](const Value& k, const auto& entry) { return k < entry.first; });
  return static_cast<uint32_t>(found - first);
}

// Whether `key` is above every key of the tree, given its last leaf (false for an empty tree).
template <typename LeafNode>
bool above_last_key(const LeafNode& last, const Value& key) {
  // The last slot of the last leaf holds the tree's greatest key.
  return last.count > 0 && (key <=> last.slots[last.count - 1].first) > 0;
}

}  // namespace

const IndexTree::Leaf* IndexTree::leaf_for(const Value& key) const {
  const Node* node = root_.get();
  while (!node->leaf) {
    const auto* inner = static_cast<const Inner*>(node);
    node = inner->children[child_index(*inner, key)].get();
  }
  return static_cast<const Leaf*>(node);
}

IndexTree::const_iterator IndexTree::find(const Value& key) const {
  // A key above the maximum cannot be present, so the descent is skipped.
  if (above_last_key(*rightmost_, key)) return end();
  const Leaf* leaf = leaf_for(key);
  const uint32_t pos = slot_lower_bound(*leaf, key);
  if (pos < leaf->count && (leaf->slots[pos].first <=> key) == 0) return {leaf, pos};
  return end();
}

IndexTree::const_iterator IndexTree::lower_bound(const Value& key) const {
  const Leaf* leaf = leaf_for(key);
  const uint32_t pos = slot_lower_bound(*leaf, key);
  // When the key is above every slot of its leaf, the bound moves to the next leaf's first slot.
  // Only the last leaf yields a position past its slots.
  if (pos == leaf->count && leaf->next != nullptr) return {leaf->next, 0};
  return {leaf, pos};
}

IndexTree::const_iterator IndexTree::upper_bound(const Value& key) const {
  const Leaf* leaf = leaf_for(key);
  const uint32_t pos = slot_upper_bound(*leaf, key);
  if (pos == leaf->count && leaf->next != nullptr) return {leaf->next, 0};
  return {leaf, pos};
}

AddressList& IndexTree::list_for(const Value& key, bool* added) {
  return insert(key, nullptr, added);
}

// The key is moved only when a new entry is created; if it already exists, the caller's key is
// left untouched.
AddressList& IndexTree::list_for_moved(Value&& key, bool* added) {
  return insert(key, &key, added);
}

AddressList& IndexTree::insert(const Value& key, Value* movable, bool* added) {
  // A key past the last one (ascending loads) goes to the end of the last leaf; while that leaf
  // has room no descent is needed.
  if (rightmost_->count < kLeafSlots && above_last_key(*rightmost_, key)) {
    if (added) *added = true;
    ++size_;
    Entry& entry = rightmost_->slots[rightmost_->count++];
    entry.first = movable ? std::move(*movable) : key;
    entry.second = AddressList();
    return entry.second;
  }
  // The path and the child taken at each level let a split climb back up without parent pointers.
  std::array<Inner*, kMaxDepth> path{};
  std::array<uint32_t, kMaxDepth> taken{};  // the child followed at each level
  size_t depth = 0;
  Node* node = root_.get();
  while (!node->leaf) {
    auto* inner = static_cast<Inner*>(node);
    ZQ_INVARIANT(depth < kMaxDepth, "index tree depth stays bounded");
    const uint32_t i = child_index(*inner, key);
    path[depth] = inner;
    taken[depth] = i;
    ++depth;
    node = inner->children[i].get();
  }
  auto* leaf = static_cast<Leaf*>(node);
  const uint32_t pos = slot_lower_bound(*leaf, key);
  // An existing key returns its list, and size_ is unchanged.
  if (pos < leaf->count && (leaf->slots[pos].first <=> key) == 0) {
    if (added) *added = false;
    return leaf->slots[pos].second;
  }
  if (added) *added = true;
  ++size_;

  // Puts the new entry at `at` of `target`, which has room.
  auto place = [&](Leaf& target, uint32_t at) -> AddressList& {
    // Shifts the slots from at upward by one to open the slot.
    for (uint32_t j = target.count; j > at; --j) target.slots[j] = std::move(target.slots[j - 1]);
    Entry& entry = target.slots[at];
    entry.first = movable ? std::move(*movable) : key;
    entry.second = AddressList();
    ++target.count;
    return entry.second;
  };
  if (leaf->count < kLeafSlots) return place(*leaf, pos);

  // A full leaf splits; past the last key of the last leaf it keeps every entry.
  const bool appending = pos == leaf->count && leaf->next == nullptr;
  // Take a full leaf of 8: keep is 4, slots 4..7 move right, and a new key at pos 6 lands at right
  // slot 2. When appending, keep is 8 and the key becomes the right leaf's only slot.
  const uint32_t keep = appending ? leaf->count : leaf->count / 2;
  auto right = make_node<Leaf>();
  for (uint32_t j = keep; j < leaf->count; ++j) right->slots[j - keep] = std::move(leaf->slots[j]);
  right->count = leaf->count - keep;
  leaf->count = keep;
  right->prev = leaf;
  right->next = leaf->next;
  if (leaf->next != nullptr) leaf->next->prev = right.get();
  leaf->next = right.get();
  // A split of the last leaf makes the new right leaf the chain's end.
  if (rightmost_ == leaf) rightmost_ = right.get();
  AddressList& result = pos >= keep ? place(*right, pos - keep) : place(*leaf, pos);

  // The new node and the least key under it go up a level, splitting full inner nodes.
  Value separator = right->slots[0].first;
  NodePtr fresh = std::move(right);
  for (size_t d = depth; d-- > 0;) {
    Inner& inner = *path[d];
    const uint32_t child_at = taken[d] + 1;  // the fresh node's place among the children
    const uint32_t key_at = taken[d];        // its separator's place among the keys
    if (inner.count < kInnerSlots) {
      for (uint32_t j = inner.count; j > child_at; --j) {
        inner.children[j] = std::move(inner.children[j - 1]);
      }
      // The node holds count - 1 keys, so keys from key_at through count - 2 move up one place.
      for (uint32_t j = inner.count - 1; j > key_at; --j)
        inner.keys[j] = std::move(inner.keys[j - 1]);
      inner.children[child_at] = std::move(fresh);
      inner.keys[key_at] = std::move(separator);
      ++inner.count;
      return result;
    }
    // A full inner node is rebuilt from vectors holding count + 1 children and count keys, then
    // split in two.
    std::vector<NodePtr> children;
    std::vector<Value> keys;
    children.reserve(inner.count + 1);
    keys.reserve(inner.count);
    for (uint32_t j = 0; j < inner.count; ++j) children.push_back(std::move(inner.children[j]));
    for (uint32_t j = 0; j + 1 < inner.count; ++j) keys.push_back(std::move(inner.keys[j]));
    children.insert(children.begin() + child_at, std::move(fresh));
    keys.insert(keys.begin() + key_at, std::move(separator));
    const auto total = static_cast<uint32_t>(children.size());
    // For example, total 5 gives left 2: this node keeps children 0 and 1 with key 0, the sibling
    // takes children 2..4 with keys 2 and 3, and key 1 moves up. When appending at the far right,
    // only the last child moves over.
    const uint32_t left = appending && child_at + 1 == total ? total - 1 : total / 2;
    auto sibling = make_node<Inner>();
    for (uint32_t j = 0; j < left; ++j) inner.children[j] = std::move(children[j]);
    for (uint32_t j = 0; j + 1 < left; ++j) inner.keys[j] = std::move(keys[j]);
    inner.count = left;
    for (uint32_t j = left; j < total; ++j) sibling->children[j - left] = std::move(children[j]);
    for (uint32_t j = left; j + 1 < total; ++j) sibling->keys[j - left] = std::move(keys[j]);
    sibling->count = total - left;
    separator = std::move(keys[left - 1]);
    fresh = std::move(sibling);
  }
  // The old root split, so a new root with two children and one separator adds a level.
  auto root = make_node<Inner>();
  root->children[0] = std::move(root_);
  root->children[1] = std::move(fresh);
  root->keys[0] = std::move(separator);
  root->count = 2;
  root_ = std::move(root);
  return result;
}

bool operator==(const IndexTree& a, const IndexTree& b) {
  // Entries are compared pairwise in key order.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace zq
