#include "storage/address_list.h"

#include <algorithm>

namespace zq {

AddressList::AddressList(const AddressList& other) {
  append(std::span<const RowAddress>(other));
}

AddressList::AddressList(AddressList&& other) noexcept
    : size_(other.size_), capacity_(other.capacity_) {
  if (other.on_heap()) {
    heap_ = other.heap_;
  } else {
    inline_ = other.inline_;
  }
  other.size_ = 0;
  other.capacity_ = 1;
  other.inline_ = 0;
}

AddressList& AddressList::operator=(const AddressList& other) {
  if (this == &other) return *this;
  size_ = 0;
  append(std::span<const RowAddress>(other));
  return *this;
}

AddressList& AddressList::operator=(AddressList&& other) noexcept {
  if (this == &other) return *this;
  release();
  size_ = other.size_;
  capacity_ = other.capacity_;
  if (other.on_heap()) {
    heap_ = other.heap_;
  } else {
    inline_ = other.inline_;
  }
  other.size_ = 0;
  other.capacity_ = 1;
  other.inline_ = 0;
  return *this;
}

AddressList::~AddressList() {
  release();
}

void AddressList::release() noexcept {
  if (on_heap()) delete[] heap_;
  size_ = 0;
  capacity_ = 1;
  inline_ = 0;
}

void AddressList::grow_to(size_t capacity) {
  auto* grown = new RowAddress[capacity];
  std::copy(begin(), end(), grown);
  if (on_heap()) delete[] heap_;
  heap_ = grown;
  capacity_ = capacity;
}

void AddressList::reserve(size_t n) {
  if (n > capacity_) grow_to(n);
}

void AddressList::push_back(RowAddress address) {
  if (size_ == capacity_) grow_to(std::max<size_t>(4, capacity_ * 2));
  mutable_data()[size_++] = address;
}

void AddressList::append(std::span<const RowAddress> addresses) {
  if (addresses.empty()) return;
  if (addresses.size() > capacity_ - size_) {
    grow_to(std::max(size_ + addresses.size(), capacity_ * 2));
  }
  std::copy(addresses.begin(), addresses.end(), mutable_data() + size_);
  size_ += addresses.size();
}

bool AddressList::equals(std::span<const RowAddress> other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace zq
