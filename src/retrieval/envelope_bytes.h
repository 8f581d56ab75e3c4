// The byte-level tools of the retrieval envelope and its bodies: a forward cursor that tests
// every bound before it reads, and an output buffer that refuses to pass the envelope's 32 MiB
// ceiling. Every integer is little-endian. Shared by the envelope and body codecs only.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/endian.h"
#include "base/error.h"

namespace zq {

inline constexpr uint64_t kMaxRetrievalEncodingBytes = 33554432;

// Corruption "persistent retrieval: {}".
inline DbError retrieval_corruption(std::string_view text) {
  return DbError::corruption("persistent retrieval: " + std::string(text));
}

class EnvelopeCursor {
 public:
  explicit EnvelopeCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  Result<uint8_t> read_u8() {
    if (remaining() < 1) return fail(truncated());
    return bytes_[pos_++];
  }
  Result<uint16_t> read_u16() {
    if (remaining() < 2) return fail(truncated());
    const uint16_t v = load_u16(bytes_.data() + pos_);
    pos_ += 2;
    return v;
  }
  // An unsigned 32-bit count; above `max` is "encoded count exceeds limit".
  Result<uint32_t> read_count(uint64_t max) {
    if (remaining() < 4) return fail(truncated());
    const uint32_t v = load_u32(bytes_.data() + pos_);
    pos_ += 4;
    if (v > max) return fail(retrieval_corruption("encoded count exceeds limit"));
    return v;
  }
  Result<uint64_t> read_u64() {
    if (remaining() < 8) return fail(truncated());
    const uint64_t v = load_u64(bytes_.data() + pos_);
    pos_ += 8;
    return v;
  }
  Result<std::span<const uint8_t>> take(uint64_t length) {
    if (remaining() < length) return fail(truncated());
    const std::span<const uint8_t> out = bytes_.subspan(pos_, static_cast<size_t>(length));
    pos_ += static_cast<size_t>(length);
    return out;
  }
  Status finish() const {
    if (remaining() != 0) return fail(retrieval_corruption("trailing index bytes"));
    return ok();
  }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  static DbError truncated() {
    return retrieval_corruption("truncated or overflowing index extent");
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

class EnvelopeWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }
  Status put_u8(uint8_t v) { return put_bytes(std::span<const uint8_t>(&v, 1)); }
  Status put_u16(uint16_t v) {
    uint8_t b[2];
    store_u16(b, v);
    return put_bytes(b);
  }
  Status put_u32(uint32_t v) {
    uint8_t b[4];
    store_u32(b, v);
    return put_bytes(b);
  }
  Status put_u64(uint64_t v) {
    uint8_t b[8];
    store_u64(b, v);
    return put_bytes(b);
  }
  Status put_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxRetrievalEncodingBytes - out_.size()) {
      return fail(DbError::resource_limit("persistent retrieval encoding exceeds 32 MiB"));
    }
    const size_t at = out_.size();
    out_.resize(at + bytes.size());
    if (!bytes.empty()) std::memcpy(out_.data() + at, bytes.data(), bytes.size());
    return ok();
  }
  Status put_text(std::string_view text) {
    return put_bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

}  // namespace zq
