// The four column encodings of a columnar page and their primitive decoders: delta-coded
// integers, a text dictionary with bit-packed codes, raw tagged values, packed decimals.
//
// Decoders only (the engine writes no columnar pages). Each reserves at most what its payload
// can fill, bounds every read by the payload, and reports failures as Corruption with texts
// beginning "columnar: ", "columnar raw: ", "dictionary: ", "bit-pack: ", "delta-z: " or
// "packed decimal: ".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "storage/value.h"

namespace zq {

enum class ColumnEncoding : uint8_t {
  Integers = 1,
  Dictionary = 2,
  RawValues = 3,
  PackedDecimals = 4
};

// Decodes one column payload to exactly `row_count` values.
//   1 integers:  varint n; if n > 0 an i64 base, then n - 1 zigzag varint deltas (64-bit wrap)
//   2 dictionary: u16 symbol count D (<= 256); D x (u32 length, UTF-8 bytes); u8 bit width w
//                 (1..8); u32 code count n; u32 code length B; B bytes of n w-bit codes, LSB
//                 first, B = ceil(n * w / 8), unused high bits of the last byte zero
//   3 raw values: u32 n; n x (tag, payload): 0 Null, 1 Int i64, 2 Text u32 length + UTF-8,
//                 3 Blob u32 length + bytes, 4 Decimal packed decimal varint
//   4 packed decimals: row_count packed decimal varints
Result<std::vector<Value>> decode_column(uint8_t encoding, std::span<const uint8_t> payload,
                                         uint32_t row_count);

// The integer encoding's numbers.
Result<std::vector<int64_t>> decode_delta_zigzag(std::span<const uint8_t> payload);

// `count` codes of `width` bits from exactly ceil(count * width / 8) bytes, LSB first.
Result<std::vector<uint8_t>> unpack_bits(std::span<const uint8_t> bytes, uint32_t width,
                                         uint64_t count);

}  // namespace zq
