/*
 * Copies rebuild themselves through append, moves hand over the word and leave the source empty,
 * and every growth goes through grow_to, which builds a new tagged block around the current
 * addresses before freeing the old storage.
 */
#include "storage/address_list.h"

#include <algorithm>
#include <cstdint>

#include "base/fault.h"

namespace zq {

AddressList::AddressList(const AddressList& other) {
  append(std::span<const RowAddress>(other));
}

AddressList::AddressList(AddressList&& other) noexcept : word_(other.word_) {
  other.word_ = kTag;
}

AddressList& AddressList::operator=(const AddressList& other) {
  if (this == &other) return *this;
  if (tagged() && block() != nullptr) {
    // A count of 0 reuses the block, and push_back then fills the block rather than the lone word,
    // since that form needs no block.
    block()[kCountAt] = 0;  // keeps the block for the copy
  } else {
    word_ = kTag;
  }
  append(std::span<const RowAddress>(other));
  return *this;
}

AddressList& AddressList::operator=(AddressList&& other) noexcept {
  if (this == &other) return *this;
  release();
  word_ = other.word_;
  other.word_ = kTag;
  return *this;
}

AddressList::~AddressList() {
  release();
}

void AddressList::release() noexcept {
  if (tagged()) delete[] block();
  word_ = kTag;
}

size_t AddressList::capacity() const {
  if (!tagged()) return 1;
  return block() == nullptr ? 0 : static_cast<size_t>(block()[kCapacityAt]);
}

void AddressList::grow_to(size_t capacity) {
  const size_t count = size();
  // The addresses must be copied before release(), because begin() points into the old block or at
  // word_ itself.
  auto* grown = new RowAddress[kHeaderWords + capacity];
  const auto block_bits = reinterpret_cast<uintptr_t>(grown);
  ZQ_INVARIANT((block_bits & kTag) == 0, "heap addresses leave the top bit clear");
  grown[kCountAt] = count;
  grown[kCapacityAt] = capacity;
  std::copy(begin(), end(), grown + kHeaderWords);
  release();
  word_ = static_cast<RowAddress>(block_bits) | kTag;
}

void AddressList::reserve(size_t n) {
  if (n <= 1 || n <= capacity()) return;  // one address needs no block
  grow_to(n);
}

void AddressList::push_back(RowAddress address) {
  const size_t count = size();
  if (count == 0 && block() == nullptr && (address & kTag) == 0) {
    word_ = address;  // a lone address is the word itself
    return;
  }
  // A lone-word list has no spare room. For example, a lone address plus one more gives
  // grow_to(4).
  if (!tagged() || count == capacity()) grow_to(std::max<size_t>(4, count * 2));
  block()[kHeaderWords + count] = address;
  block()[kCountAt] = count + 1;
}

void AddressList::append(std::span<const RowAddress> addresses) {
  if (addresses.empty()) return;
  if (addresses.size() == 1) {
    push_back(addresses[0]);
    return;
  }
  const size_t count = size();
  // Checking tagged() first means capacity() - count is only taken on a block, where count never
  // exceeds capacity. For example, a list using 3 of 4 slots that takes 5 more grows to max(8, 6)
  // = 8.
  if (!tagged() || addresses.size() > capacity() - count) {
    grow_to(std::max(count + addresses.size(), count * 2));
  }
  std::copy(addresses.begin(), addresses.end(), block() + kHeaderWords + count);
  block()[kCountAt] = count + addresses.size();
}

bool AddressList::equals(std::span<const RowAddress> other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace zq
