/*
 * Moves and wipes a SnapshotImage: a moved-from image is left empty, and assignment zeroes the
 * target's old bytes before taking the new ones.
 */
#include "db/transaction_state.h"

#include <sodium.h>

namespace zq {

SnapshotImage::SnapshotImage(SnapshotImage&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SnapshotImage& SnapshotImage::operator=(SnapshotImage&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SnapshotImage::wipe() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  // Swapping with an empty vector frees the capacity, which clear would keep.
  std::vector<uint8_t>().swap(bytes_);
}

}  // namespace zq
