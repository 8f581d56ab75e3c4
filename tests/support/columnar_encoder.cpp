/*
 * Builds the byte images of columnar pages. append_varint, zigzag_encode and append_packed_decimal
 * are the primitives the column encoders share. Each encode_* function yields one column payload.
 * build_columnar_page puts a fixed header first, then the row envelopes, then each payload behind
 * its encoding byte and length. Where a counts field is set, it replaces the count taken from the
 * data, so the image can contradict itself.
 */
#include "support/columnar_encoder.h"

#include "base/endian.h"

namespace zq::testing {

// Seven bits per byte, lowest group first, with 0x80 marking that more bytes follow. 300 gives ac
// 02, and 0 gives a single 00 byte.
void append_varint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void append_packed_decimal(Bytes& out, i128 millionths) {
  // Zigzag over 128 bits: the arithmetic shift by 127 yields all ones for negatives, so 0, -1, 1
  // become 0, 1, 2. The varint then takes at most 19 bytes.
  u128 v = (static_cast<u128>(millionths) << 1) ^ static_cast<u128>(millionths >> 127);
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t zigzag_encode(int64_t v) {
  // 64-bit zigzag: -1 becomes 1, 1 becomes 2, and -2 becomes 3.
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

// Example: [10, 7, 9] gives count 3, base 10 in 8 bytes, then deltas -3 and +2 as zigzag 5 and 4.
// An empty column is just the count byte 0.
Bytes encode_int_column(const std::vector<int64_t>& values) {
  Bytes out;
  append_varint(out, values.size());
  if (values.empty()) return out;
  append_le<uint64_t>(out, static_cast<uint64_t>(values[0]));
  for (size_t i = 1; i < values.size(); ++i) {
    // The subtraction runs in unsigned arithmetic so it wraps instead of overflowing. INT64_MIN
    // after INT64_MAX yields delta 1.
    const auto delta = static_cast<int64_t>(static_cast<uint64_t>(values[i]) -
                                            static_cast<uint64_t>(values[i - 1]));
    append_varint(out, zigzag_encode(delta));
  }
  return out;
}

// Bit b of each code goes to the next stream bit, and stream bit k lands in bit k%8 of byte k/8.
// Bits of a code above `width` are dropped. Codes {1,2,3} at width 2 give the single byte 0x39.
Bytes pack_bits(const std::vector<uint8_t>& codes, unsigned width) {
  Bytes out((codes.size() * width + 7) / 8, 0);
  size_t bit = 0;
  for (uint8_t code : codes) {
    for (unsigned b = 0; b < width; ++b, ++bit) {
      if (code >> b & 1) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

Bytes encode_dictionary_column(const DictionaryColumn& column) {
  Bytes out;
  // Layout: u16 symbol count; each symbol as a u32 length and its bytes; the width byte; a u32
  // code count; a u32 byte length; then the code bytes.
  append_le<uint16_t>(out,
                      column.symbol_count.value_or(static_cast<uint16_t>(column.symbols.size())));
  for (const std::string& s : column.symbols) {
    append_le<uint32_t>(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  out.push_back(column.width);
  // pack_bits runs even when code_bytes is set, since value_or takes its argument as a value; its
  // result is then discarded.
  const Bytes codes = column.code_bytes.value_or(pack_bits(column.codes, column.width));
  append_le<uint32_t>(out, column.code_count.value_or(static_cast<uint32_t>(column.codes.size())));
  append_le<uint32_t>(out, static_cast<uint32_t>(codes.size()));
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

// One tag byte per value: 0 Null, 1 Int with 8 bytes, 2 Text and 3 Blob each with a u32 length and
// the bytes, 4 Decimal as a packed varint. The count is a u32 here, not a varint as in encoding 1.
Bytes encode_raw_column(const std::vector<Value>& values) {
  Bytes out;
  append_le<uint32_t>(out, static_cast<uint32_t>(values.size()));
  for (const Value& v : values) {
    switch (v.kind()) {
      case ValueKind::Null:
        out.push_back(0);
        break;
      case ValueKind::Int:
        out.push_back(1);
        append_le<uint64_t>(out, static_cast<uint64_t>(v.as_int()));
        break;
      case ValueKind::Text:
        out.push_back(2);
        append_le<uint32_t>(out, static_cast<uint32_t>(v.as_text().size()));
        out.insert(out.end(), v.as_text().begin(), v.as_text().end());
        break;
      case ValueKind::Blob:
        out.push_back(3);
        append_le<uint32_t>(out, static_cast<uint32_t>(v.as_blob().size()));
        out.insert(out.end(), v.as_blob().begin(), v.as_blob().end());
        break;
      case ValueKind::Decimal:
        out.push_back(4);
        append_packed_decimal(out, v.as_decimal());
        break;
    }
  }
  return out;
}

Bytes encode_packed_decimal_column(const std::vector<i128>& values) {
  Bytes out;
  // The values are written back to back, with no count in front.
  for (i128 v : values) append_packed_decimal(out, v);
  return out;
}

Bytes build_columnar_page(const ColumnarPageRecipe& recipe) {
  // The 30-byte header holds the id at 0, the type at 8, the row count at 9, next at 11, the
  // source size at 19, the layout at 23 and the arity at 28. Bytes 24 to 27 stay zero.
  Bytes out(30, 0);
  store_u64(out.data(), recipe.page_id);
  out[8] = kColumnarPageType;
  store_u16(out.data() + 9,
            recipe.row_count.value_or(static_cast<uint16_t>(recipe.envelopes.size())));
  store_u64(out.data() + 11, recipe.next.value_or(kNoNextPage));
  store_u32(out.data() + 19, recipe.source_size);
  out[23] = recipe.layout;
  store_u16(out.data() + 28, recipe.arity.value_or(static_cast<uint16_t>(recipe.columns.size())));
  for (const RowEnvelope& e : recipe.envelopes) {
    uint8_t raw[kRowEnvelopeSize];
    encode_row_envelope(e, raw);
    out.insert(out.end(), raw, raw + kRowEnvelopeSize);
  }
  for (const ColumnarColumn& c : recipe.columns) {
    out.push_back(c.encoding);
    append_le<uint32_t>(out, static_cast<uint32_t>(c.payload.size()));
    out.insert(out.end(), c.payload.begin(), c.payload.end());
  }
  // Only pads: a page longer than buffer_size is returned whole.
  if (out.size() < recipe.buffer_size) out.resize(recipe.buffer_size, 0);
  return out;
}

}  // namespace zq::testing
