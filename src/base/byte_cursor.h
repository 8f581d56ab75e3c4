// ByteCursor: the one forward reader of the binary decoders (the change commit, the column index
// encoding, the retrieval envelope and its bodies). It tests every bound before it reads, reads
// integers little-endian (base/endian.h) and never reads past its span. A shortfall consumes
// nothing and fails with the error its decoder words: the decoder's `Truncated` function is
// given the name of the read that fell short ("u8", "u16", "u32", "u64", "i128", "payload").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/endian.h"
#include "base/error.h"
#include "base/int128.h"

namespace zq {

class ByteCursor {
 public:
  using Truncated = DbError (*)(std::string_view what);

  ByteCursor(std::span<const uint8_t> bytes, Truncated truncated)
      : bytes_(bytes), truncated_(truncated) {}

  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  Result<uint8_t> read_u8() { return read<uint8_t>("u8"); }
  Result<uint16_t> read_u16() { return read<uint16_t>("u16"); }
  Result<uint32_t> read_u32() { return read<uint32_t>("u32"); }
  Result<uint64_t> read_u64() { return read<uint64_t>("u64"); }
  Result<i128> read_i128() {
    ZQ_ASSIGN_OR_RETURN(const u128 v, read<u128>("i128"));
    return static_cast<i128>(v);
  }
  // The next `length` bytes, as a view into the span.
  Result<std::span<const uint8_t>> take(uint64_t length) {
    if (remaining() < length) return fail(truncated_("payload"));
    const std::span<const uint8_t> out = bytes_.subspan(pos_, static_cast<size_t>(length));
    pos_ += static_cast<size_t>(length);
    return out;
  }

 private:
  template <typename T>
  Result<T> read(std::string_view what) {
    if (remaining() < sizeof(T)) return fail(truncated_(what));
    const T v = load_le<T>(bytes_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  Truncated truncated_;
};

}  // namespace zq
