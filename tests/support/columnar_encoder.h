// A small writer of columnar pages for tests only: the engine itself never writes them. It
// emits exactly the stored format so the decoders can be checked against known bytes, and it
// can also emit malformed pieces (explicit counts, widths and lengths) for corruption cases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/page.h"
#include "storage/value.h"

namespace zq::testing {

using Bytes = std::vector<uint8_t>;

void append_varint(Bytes& out, uint64_t v);
void append_packed_decimal(Bytes& out, i128 millionths);
uint64_t zigzag_encode(int64_t v);

// Encoding 1: varint count, i64 base, zigzag deltas.
Bytes encode_int_column(const std::vector<int64_t>& values);
// Encoding 2 with every field given explicitly; `code_bytes` defaults to the packed codes.
struct DictionaryColumn {
  std::vector<std::string> symbols;
  uint8_t width = 1;
  std::vector<uint8_t> codes;
  std::optional<uint16_t> symbol_count;  // default symbols.size()
  std::optional<uint32_t> code_count;    // default codes.size()
  std::optional<Bytes> code_bytes;       // default pack_bits(codes, width)
};
Bytes encode_dictionary_column(const DictionaryColumn& column);
Bytes pack_bits(const std::vector<uint8_t>& codes, unsigned width);
// Encoding 3: u32 count and tagged values (Decimal as a packed decimal varint).
Bytes encode_raw_column(const std::vector<Value>& values);
// Encoding 4: packed decimal varints.
Bytes encode_packed_decimal_column(const std::vector<i128>& values);

struct ColumnarColumn {
  uint8_t encoding = 1;
  Bytes payload;
};

// A whole columnar page. Fields left unset get the consistent default; the result is padded
// with zeros to `buffer_size` (4096 by default) when it is shorter.
struct ColumnarPageRecipe {
  uint64_t page_id = 1;
  std::optional<uint64_t> next;
  uint32_t source_size = 4096;
  uint8_t layout = 1;
  std::vector<RowEnvelope> envelopes;
  std::optional<uint16_t> row_count;  // default envelopes.size()
  std::optional<uint16_t> arity;      // default columns.size()
  std::vector<ColumnarColumn> columns;
  size_t buffer_size = kPageSize;
};
Bytes build_columnar_page(const ColumnarPageRecipe& recipe);

}  // namespace zq::testing
