/*
 * Decodes the column payloads of a columnar page into Values. decode_column picks one of four
 * decoders from the encoding byte: integers come from decode_delta_zigzag, and dictionary codes
 * come from unpack_bits. It then requires exactly row_count values. Each decoder walks its payload
 * with a position index and checks the remaining byte count before every read. A payload is
 * accepted only when it is consumed exactly. Failures come back as Corruption results, never as a
 * partial vector.
 */
#include "storage/column_codecs.h"

#include <algorithm>
#include <string>

#include "base/endian.h"
#include "base/hex_text.h"
#include "base/utf8_check.h"
#include "storage/varint.h"

namespace zq {
namespace {

// Codes come out of unpack_bits as uint8_t, so at most 256 distinct symbols can ever be addressed.
constexpr uint32_t kMaxDictionarySymbols = 256;

DbError corrupt(const char* text) {
  return DbError::corruption(text);
}
DbError end_of_buffer() {
  return corrupt("columnar: unexpected end of buffer");
}

// Copies the bytes into a std::string; both callers have already checked them as UTF-8.
std::string to_string(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The count of numbers is not checked here; decode_column compares it with the row count.
Result<std::vector<Value>> decode_integers(std::span<const uint8_t> payload) {
  ZQ_ASSIGN_OR_RETURN(const std::vector<int64_t> numbers, decode_delta_zigzag(payload));
  std::vector<Value> values;
  values.reserve(numbers.size());
  for (int64_t n : numbers) values.push_back(Value::integer(n));
  return values;
}

Result<std::vector<Value>> decode_dictionary(std::span<const uint8_t> payload) {
  const size_t end = payload.size();
  // The payload must hold at least the u16 symbol count.
  if (end < 2) return fail(end_of_buffer());
  const uint16_t symbol_count = load_u16(payload.data());
  if (symbol_count > kMaxDictionarySymbols) {
    return fail(DbError::corruption("dictionary: " + std::to_string(symbol_count) +
                                    " symbols exceeds the codec limit"));
  }
  size_t pos = 2;
  std::vector<std::span<const uint8_t>> symbols;
  symbols.reserve(symbol_count);
  for (uint32_t s = 0; s < symbol_count; ++s) {
    // Comparing the remaining bytes (end - pos) instead of computing pos + 4 or pos + length means
    // a huge u32 length cannot wrap the sum; pos never exceeds end here.
    if (end - pos < 4) return fail(end_of_buffer());
    const uint32_t length = load_u32(&payload[pos]);
    pos += 4;
    if (end - pos < length) return fail(end_of_buffer());
    const auto symbol = payload.subspan(pos, length);
    pos += length;
    // Every symbol is validated, even one that no code refers to.
    if (!is_valid_utf8(symbol)) return fail(corrupt("dictionary: bad utf-8 symbol"));
    symbols.push_back(symbol);
  }
  // The width byte is only read here; unpack_bits rejects widths outside 1..8.
  if (pos >= end) return fail(corrupt("dictionary: missing bit width"));
  const uint8_t width = payload[pos++];
  if (end - pos < 8) return fail(end_of_buffer());
  const uint32_t code_count = load_u32(&payload[pos]);
  const uint32_t code_length = load_u32(&payload[pos + 4]);
  pos += 8;
  // The code stream must fill the rest of the payload exactly. unpack_bits then requires
  // ceil(code_count * width / 8) bytes, e.g. 10 codes of 3 bits need 4 bytes.
  if (end - pos < code_length) return fail(end_of_buffer());
  if (end - pos > code_length) {
    return fail(corrupt("dictionary: trailing bytes after code stream"));
  }
  ZQ_ASSIGN_OR_RETURN(const std::vector<uint8_t> codes,
                      unpack_bits(payload.subspan(pos, code_length), width, code_count));
  std::vector<Value> values;
  values.reserve(codes.size());
  for (uint8_t code : codes) {
    // A w-bit code can name up to 2^w symbols, which may be more than were declared. For example,
    // width 2 with 3 symbols lets code 3 through, and it is rejected here.
    if (code >= symbols.size()) return fail(corrupt("dictionary: code out of range"));
    // Each row gets its own copy of the symbol text.
    values.push_back(Value::text(to_string(symbols[code])));
  }
  return values;
}

Result<std::vector<Value>> decode_raw_values(std::span<const uint8_t> payload) {
  const size_t end = payload.size();
  if (end < 4) return fail(end_of_buffer());
  // The u32 count is untrusted; each loop iteration checks the buffer before reading.
  const uint32_t count = load_u32(payload.data());
  size_t pos = 4;
  std::vector<Value> values;
  // Every value takes at least its tag byte.
  values.reserve(std::min<size_t>(count, end - pos));
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= end) return fail(corrupt("columnar raw: truncated tag"));
    const uint8_t tag = payload[pos++];
    switch (tag) {
      case 0:
        // Tag 0 carries no payload bytes.
        values.emplace_back();
        break;
      case 1:
        if (end - pos < 8) return fail(end_of_buffer());
        // The eight bytes are the two's-complement bit pattern of the i64.
        values.push_back(Value::integer(static_cast<int64_t>(load_u64(&payload[pos]))));
        pos += 8;
        break;
      case 2:
      case 3: {
        if (end - pos < 4) return fail(end_of_buffer());
        const uint32_t length = load_u32(&payload[pos]);
        pos += 4;
        if (end - pos < length) return fail(end_of_buffer());
        const auto bytes = payload.subspan(pos, length);
        pos += length;
        // Blob bytes are taken as they are; only text is checked as UTF-8.
        if (tag == 3) {
          values.push_back(Value::blob(Value::Bytes(bytes.begin(), bytes.end())));
        } else {
          if (!is_valid_utf8(bytes)) return fail(corrupt("columnar raw: bad utf-8"));
          values.push_back(Value::text(to_string(bytes)));
        }
        break;
      }
      case 4: {
        // The varint is read from the whole payload at pos, and pos moves past it.
        ZQ_ASSIGN_OR_RETURN(const i128 millionths, decode_packed_decimal_varint(payload, pos));
        values.push_back(Value::decimal(millionths));
        break;
      }
      default:
        return fail(DbError::corruption("columnar raw: bad value tag 0x" + hex_byte_upper(tag)));
    }
  }
  if (pos != end) return fail(corrupt("columnar raw: trailing bytes"));
  return values;
}

// No count is stored for this encoding: row_count alone decides how many varints are read. It
// always yields row_count values, which is why decode_column returns its result without the length
// check.
Result<std::vector<Value>> decode_packed_decimals(std::span<const uint8_t> payload,
                                                  uint32_t row_count) {
  std::vector<Value> values;
  // The reservation is capped at one value per payload byte, so a large row_count with a short
  // payload reserves little.
  values.reserve(std::min<size_t>(row_count, payload.size()));
  size_t pos = 0;
  for (uint32_t i = 0; i < row_count; ++i) {
    ZQ_ASSIGN_OR_RETURN(const i128 millionths, decode_packed_decimal_varint(payload, pos));
    values.push_back(Value::decimal(millionths));
  }
  if (pos != payload.size()) return fail(corrupt("packed decimal column has trailing bytes"));
  return values;
}

}  // namespace

// The format is a varint count, a raw u64 base, then count - 1 zigzag varint deltas. For example,
// 100, 98, 105 is stored as base 100 with deltas -2 and +7, which zigzag encodes as 3 and 14.
Result<std::vector<int64_t>> decode_delta_zigzag(std::span<const uint8_t> payload) {
  size_t pos = 0;
  ZQ_ASSIGN_OR_RETURN(const uint64_t count, decode_varint(payload, pos));
  std::vector<int64_t> numbers;
  if (count == 0) {
    // An empty column must consist of the count varint alone.
    if (pos != payload.size()) return fail(corrupt("delta-z: trailing bytes"));
    return numbers;
  }
  if (payload.size() - pos < 8) return fail(corrupt("delta-z: missing base"));
  uint64_t current = load_u64(&payload[pos]);
  pos += 8;
  // The base plus one byte per further value bounds what the payload can hold.
  numbers.reserve(std::min<uint64_t>(count, payload.size()));
  numbers.push_back(static_cast<int64_t>(current));
  // Adding in uint64_t keeps overflow defined, so a step from INT64_MIN to INT64_MAX still decodes
  // to the intended value.
  for (uint64_t i = 1; i < count; ++i) {
    ZQ_ASSIGN_OR_RETURN(const uint64_t delta, decode_varint(payload, pos));
    current += static_cast<uint64_t>(zigzag_decode(delta));  // 64-bit wrap-around
    numbers.push_back(static_cast<int64_t>(current));
  }
  if (pos != payload.size()) return fail(corrupt("delta-z: trailing bytes"));
  return numbers;
}

// Codes are packed least significant bit first, so the first code is the low width bits of the
// first byte.
Result<std::vector<uint8_t>> unpack_bits(std::span<const uint8_t> bytes, uint32_t width,
                                         uint64_t count) {
  if (width < 1 || width > 8) {
    return fail(DbError::corruption("bit-pack: invalid bit width " + std::to_string(width) +
                                    " (must be 1..=8)"));
  }
  // Rejects counts whose bit total would overflow 64 bits before it is multiplied.
  if (count > UINT64_MAX / width) return fail(corrupt("bit-pack: encoded size overflow"));
  const uint64_t total_bits = count * width;
  const uint64_t expected = total_bits / 8 + (total_bits % 8 != 0 ? 1 : 0);
  if (bytes.size() != expected) {
    return fail(DbError::corruption("bit-pack: expected " + std::to_string(expected) +
                                    " byte(s), found " + std::to_string(bytes.size())));
  }
  // The unused high bits of the last byte must be zero. For example, 10 codes of 3 bits use 30
  // bits, so byte 3 must satisfy byte >> 6 == 0.
  if (total_bits % 8 != 0) {
    const auto used = static_cast<unsigned>(total_bits % 8);
    if ((bytes.back() >> used) != 0) return fail(corrupt("bit-pack: nonzero padding bits"));
  }
  std::vector<uint8_t> codes;
  codes.reserve(count);  // bounded: count * width <= 8 * bytes.size()
  // For example, width 3 gives mask 0b111.
  const uint32_t mask = (1u << width) - 1;
  uint32_t accumulator = 0;
  unsigned held = 0;
  size_t next = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The accumulator holds held unread bits and is refilled one byte at a time. Take width 3: the
    // first code loads byte 0 (held 8 then 5), the second leaves held 2, and the third loads byte
    // 1 shifted by 2 (held 10). Held stays below 16, and the exact-length check above keeps next
    // inside bytes.
    if (held < width) {
      accumulator |= static_cast<uint32_t>(bytes[next++]) << held;
      held += 8;
    }
    codes.push_back(static_cast<uint8_t>(accumulator & mask));
    accumulator >>= width;
    held -= width;
  }
  return codes;
}

Result<std::vector<Value>> decode_column(uint8_t encoding, std::span<const uint8_t> payload,
                                         uint32_t row_count) {
  // Starting from an empty vector lets every branch that breaks share the length check below.
  Result<std::vector<Value>> values = std::vector<Value>{};
  switch (encoding) {
    case static_cast<uint8_t>(ColumnEncoding::Integers):
      values = decode_integers(payload);
      break;
    case static_cast<uint8_t>(ColumnEncoding::Dictionary):
      values = decode_dictionary(payload);
      break;
    case static_cast<uint8_t>(ColumnEncoding::RawValues):
      values = decode_raw_values(payload);
      break;
    case static_cast<uint8_t>(ColumnEncoding::PackedDecimals):
      // This decoder already reads exactly row_count values, so it skips the length check.
      return decode_packed_decimals(payload, row_count);
    default:
      return fail(
          DbError::corruption("columnar: unknown column encoding 0x" + hex_byte_upper(encoding)));
  }
  // The check applies only to a successful decode; a decoder's own error passes through unchanged.
  // For example, 5 integers on a 6-row page gives "column length 5 != row count 6".
  if (values && values->size() != row_count) {
    return fail(DbError::corruption("columnar: column length " + std::to_string(values->size()) +
                                    " != row count " + std::to_string(row_count)));
  }
  return values;
}

}  // namespace zq
