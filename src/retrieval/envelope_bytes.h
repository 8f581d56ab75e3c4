// The byte-level tools of the retrieval envelope and its bodies: a forward cursor that tests
// every bound before it reads (base/byte_cursor.h, with this format's words), and an output
// buffer that refuses to pass the envelope's 32 MiB ceiling. Every integer is little-endian.
// Shared by the envelope and body codecs only.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_cursor.h"
#include "base/endian.h"
#include "base/error.h"

namespace zq {

inline constexpr uint64_t kMaxRetrievalEncodingBytes = 33554432;

// Corruption "persistent retrieval: {}".
inline DbError retrieval_corruption(std::string_view text) {
  return DbError::corruption("persistent retrieval: " + std::string(text));
}

// The cursor of the envelope and body codecs: every shortfall is "persistent retrieval:
// truncated or overflowing index extent".
class EnvelopeCursor : public ByteCursor {
 public:
  explicit EnvelopeCursor(std::span<const uint8_t> bytes) : ByteCursor(bytes, &truncated) {}

  // An unsigned 32-bit count; above `max` is "encoded count exceeds limit".
  Result<uint32_t> read_count(uint64_t max) {
    Result<uint32_t> count = read_u32();
    if (count && *count > max) return fail(retrieval_corruption("encoded count exceeds limit"));
    return count;
  }
  Status finish() const {
    if (remaining() != 0) return fail(retrieval_corruption("trailing index bytes"));
    return ok();
  }

 private:
  static DbError truncated(std::string_view) {
    return retrieval_corruption("truncated or overflowing index extent");
  }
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
