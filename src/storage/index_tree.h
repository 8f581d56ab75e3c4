// IndexTree: the ordered map from column values to their AddressLists that a ColumnIndex keeps
// in memory, a B+-tree whose nodes hold their entries side by side.
//
// Keys are whole values in the storage order of Value. Entries are only ever added (a column
// index never forgets a key), so the tree has no erase: a full node splits in two, and a node
// that fills by appending past its last key (keys arriving in ascending order, the usual load)
// keeps all its entries and starts an empty right sibling, so such loads leave full nodes.
// Leaves are linked both ways; iterators walk the entries in key order and stay valid until
// the next insert. Copies are deep. Nodes live in the tree's own NodeArena, since none is ever
// freed before the whole tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "storage/address_list.h"
#include "storage/node_arena.h"
#include "storage/value.h"

namespace zq {

class IndexTree {
 public:
  using Entry = std::pair<Value, AddressList>;
  static constexpr size_t kLeafSlots = 32;
  static constexpr size_t kInnerSlots = 64;  // children of an inner node

 private:
  struct Node {
    explicit Node(bool is_leaf) : leaf(is_leaf) {}
    virtual ~Node() = default;
    bool leaf;
    uint32_t count = 0;  // entries of a leaf, children of an inner node
  };
  // Destroys a node in place; its memory goes with the arena.
  struct NodeDestroy {
    void operator()(Node* node) const noexcept { node->~Node(); }
  };
  using NodePtr = std::unique_ptr<Node, NodeDestroy>;
  struct Leaf : Node {
    Leaf() : Node(true) {}
    Leaf* prev = nullptr;
    Leaf* next = nullptr;
    std::array<Entry, kLeafSlots> slots;
  };
  struct Inner : Node {
    Inner() : Node(false) {}
    std::array<Value, kInnerSlots - 1> keys;  // keys[i]: the least key under children[i + 1]
    std::array<NodePtr, kInnerSlots> children;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;
    reference operator*() const { return leaf_->slots[pos_]; }
    pointer operator->() const { return &leaf_->slots[pos_]; }
    const_iterator& operator++() {
      if (++pos_ == leaf_->count && leaf_->next != nullptr) {
        leaf_ = leaf_->next;
        pos_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() {
      if (pos_ == 0) {
        leaf_ = leaf_->prev;
        pos_ = leaf_->count;
      }
      --pos_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.leaf_ == b.leaf_ && a.pos_ == b.pos_;
    }

   private:
    friend class IndexTree;
    const_iterator(const Leaf* leaf, uint32_t pos) : leaf_(leaf), pos_(pos) {}
    const Leaf* leaf_ = nullptr;
    uint32_t pos_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  IndexTree();
  IndexTree(const IndexTree& other);
  IndexTree(IndexTree&& other) noexcept;
  IndexTree& operator=(const IndexTree& other);
  IndexTree& operator=(IndexTree&& other) noexcept;
  ~IndexTree();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const_iterator begin() const { return {leftmost_, 0}; }
  const_iterator end() const { return {rightmost_, rightmost_->count}; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // The entry of `key`, or end().
  const_iterator find(const Value& key) const;
  bool contains(const Value& key) const { return find(key) != end(); }
  // The first entry whose key is not below / is above `key`.
  const_iterator lower_bound(const Value& key) const;
  const_iterator upper_bound(const Value& key) const;

  // The list of `key`, added empty (with a copy of the key) when the key is new; `added` says
  // which. The reference is valid until the next insert (a split moves entries).
  AddressList& list_for(const Value& key, bool* added = nullptr);
  // list_for taking the key by value, moved in when new.
  AddressList& list_for_moved(Value&& key, bool* added = nullptr);

  friend bool operator==(const IndexTree& a, const IndexTree& b);

 private:
  const Leaf* leaf_for(const Value& key) const;
  AddressList& insert(const Value& key, Value* movable, bool* added);
  void reset();
  // A new node of kind N (Leaf or Inner) in the arena.
  template <typename N>
  std::unique_ptr<N, NodeDestroy> make_node() {
    return std::unique_ptr<N, NodeDestroy>(new (arena_.allocate(sizeof(N), alignof(N))) N());
  }

  // Declared before the nodes, so it outlives them.
  NodeArena arena_;
  NodePtr root_;
  Leaf* leftmost_ = nullptr;
  Leaf* rightmost_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zq
