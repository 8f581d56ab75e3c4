// AddressList: the row addresses a column-index key holds, in the order they were added.
//
// Most keys hold one address (every key of a UNIQUE column), so the list is one 64-bit word: a
// lone address whose top bit is clear is the word itself, and a key costs no allocation of its
// own. Any other list (empty, two or more addresses, or one with the top bit set) is a tagged
// word: the top bit set and, unless the list is empty, a pointer to a heap block holding the
// count, the capacity and the addresses, which grows by doubling. Copies are deep. Reads see a
// contiguous run of addresses.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "storage/page.h"

namespace zq {

class AddressList {
 public:
  using value_type = RowAddress;
  using size_type = size_t;
  using const_iterator = const RowAddress*;
  using iterator = const_iterator;

  AddressList() = default;
  AddressList(const AddressList& other);
  AddressList(AddressList&& other) noexcept;
  AddressList& operator=(const AddressList& other);
  AddressList& operator=(AddressList&& other) noexcept;
  ~AddressList();

  size_t size() const {
    if (!tagged()) return 1;
    return block() == nullptr ? 0 : static_cast<size_t>(block()[kCountAt]);
  }
  bool empty() const { return size() == 0; }
  const RowAddress* data() const {
    return tagged() && block() != nullptr ? block() + kHeaderWords : &word_;
  }
  const RowAddress* begin() const { return data(); }
  const RowAddress* end() const { return data() + size(); }
  RowAddress operator[](size_t i) const { return data()[i]; }

  void push_back(RowAddress address);
  void append(std::span<const RowAddress> addresses);
  // Room for `n` addresses in all without another allocation.
  void reserve(size_t n);

  operator std::span<const RowAddress>() const { return {data(), size()}; }
  explicit operator std::vector<RowAddress>() const { return {begin(), end()}; }

  friend bool operator==(const AddressList& a, const AddressList& b) {
    return a.equals(std::span<const RowAddress>(b));
  }
  friend bool operator==(const AddressList& a, std::span<const RowAddress> b) {
    return a.equals(b);
  }

 private:
  static constexpr RowAddress kTag = RowAddress{1} << 63;
  static constexpr size_t kCountAt = 0;
  static constexpr size_t kCapacityAt = 1;
  static constexpr size_t kHeaderWords = 2;

  bool tagged() const { return (word_ & kTag) != 0; }
  // The heap block of a tagged word; nullptr for the empty list.
  RowAddress* block() const { return reinterpret_cast<RowAddress*>(word_ & ~kTag); }
  size_t capacity() const;
  bool equals(std::span<const RowAddress> other) const;
  void grow_to(size_t capacity);
  void release() noexcept;

  RowAddress word_ = kTag;  // the empty list
};

}  // namespace zq
