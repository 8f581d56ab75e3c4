// AddressList: the row addresses a column-index key holds, in the order they were added.
//
// Most keys hold one address (every key of a UNIQUE column), so the first one lives inside the
// list itself and a key costs no allocation of its own; a second address moves the list to the
// heap, where it grows by doubling. Copies are deep. Reads see a contiguous run of addresses.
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

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const RowAddress* data() const { return on_heap() ? heap_ : &inline_; }
  const RowAddress* begin() const { return data(); }
  const RowAddress* end() const { return data() + size_; }
  RowAddress operator[](size_t i) const { return data()[i]; }

  void push_back(RowAddress address);
  void append(std::span<const RowAddress> addresses);
  // Room for `n` addresses in all without another allocation.
  void reserve(size_t n);

  operator std::span<const RowAddress>() const { return {data(), size_}; }
  explicit operator std::vector<RowAddress>() const { return {begin(), end()}; }

  friend bool operator==(const AddressList& a, const AddressList& b) {
    return a.equals(std::span<const RowAddress>(b));
  }
  friend bool operator==(const AddressList& a, std::span<const RowAddress> b) {
    return a.equals(b);
  }

 private:
  bool on_heap() const { return capacity_ > 1; }
  RowAddress* mutable_data() { return on_heap() ? heap_ : &inline_; }
  bool equals(std::span<const RowAddress> other) const;
  void grow_to(size_t capacity);
  void release() noexcept;

  size_t size_ = 0;
  size_t capacity_ = 1;  // 1: the one inline address; more: a heap array of that many
  union {
    RowAddress inline_ = 0;
    RowAddress* heap_;
  };
};

}  // namespace zq
