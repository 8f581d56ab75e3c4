// WipingBuffer: a byte buffer for secrets and decrypted data (keys, passphrases, plaintext
// images). Its bytes are overwritten with zeros (sodium_memzero, which the compiler may not
// drop) before its memory is released: when it is destroyed, reassigned, wiped explicitly, or
// left by a move, so a failure or an exception on any path leaves no copy behind.
//
// The buffer never grows or reallocates after it is made, so no stale copy of its bytes is
// left in freed memory. It never copies itself; moves hand the allocation over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zq {

class WipingBuffer {
 public:
  WipingBuffer() = default;
  // `size` zero bytes.
  explicit WipingBuffer(size_t size);
  // Takes over the allocation of `bytes` as it is (its whole capacity is wiped later).
  static WipingBuffer adopt(std::vector<uint8_t>&& bytes);
  // A copy of `bytes` in an allocation of exactly their size.
  static WipingBuffer copy_of(std::span<const uint8_t> bytes);

  WipingBuffer(WipingBuffer&& other) noexcept;
  WipingBuffer& operator=(WipingBuffer&& other) noexcept;
  WipingBuffer(const WipingBuffer&) = delete;
  WipingBuffer& operator=(const WipingBuffer&) = delete;
  ~WipingBuffer() { wipe(); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> span() const { return bytes_; }

  // Overwrites every byte of the allocation with zeros and frees it; the buffer is empty after.
  void wipe() noexcept;

 private:
  explicit WipingBuffer(std::vector<uint8_t>&& bytes) : bytes_(std::move(bytes)) {}

  std::vector<uint8_t> bytes_;
};

}  // namespace zq
