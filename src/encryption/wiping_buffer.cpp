#include "encryption/wiping_buffer.h"

#include <utility>

#include "base/wipe.h"

namespace zq {

WipingBuffer::WipingBuffer(size_t size) : bytes_(size, 0) {}

WipingBuffer WipingBuffer::adopt(std::vector<uint8_t>&& bytes) {
  return WipingBuffer(std::move(bytes));
}

WipingBuffer WipingBuffer::copy_of(std::span<const uint8_t> bytes) {
  return WipingBuffer(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

WipingBuffer::WipingBuffer(WipingBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_ = {};
}

WipingBuffer& WipingBuffer::operator=(WipingBuffer&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_ = {};
  }
  return *this;
}

void WipingBuffer::wipe() noexcept {
  // The whole allocation, not only the live size: bytes past the size may have been live once
  // (an adopted vector that was shrunk). A std::vector of bytes may be written there through
  // data(); the elements are trivial.
  if (bytes_.capacity() > 0) {
    bytes_.resize(bytes_.capacity());
    wipe_bytes(bytes_);
  }
  std::vector<uint8_t>().swap(bytes_);
}

}  // namespace zq
