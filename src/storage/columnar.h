// Columnar ("cold") pages: the rows of a former row page in column-major form, all envelopes
// first, then one encoded column after another (encodings in column_codecs.h). They stand in a
// table's page chain like row pages; the engine reads, counts, measures and stamps them but
// never writes one.
//
// Layout (little-endian):
//   | offset   | width    | field                                                        |
//   |        0 |        8 | page id                                                      |
//   |        8 |        1 | page type, 2                                                 |
//   |        9 |        2 | row count R (u16)                                            |
//   |       11 |        8 | next page id of the chain; all ones = none                   |
//   |       19 |        4 | source page size S (u32), 28..4096                           |
//   |       23 |        1 | layout, 1                                                    |
//   |       24 |        4 | checksum                                                     |
//   |       28 |        2 | arity M: number of columns (u16)                             |
//   |       30 |   24 x R | the R RowEnvelopes; row r's ended field is at 38 + 24r       |
//   | 30 + 24R | variable | M columns, each: u8 encoding, u32 payload length P, P bytes  |
//
// Owns nothing and never modifies the buffer. Every decoder starts with the header check,
// bounds every offset by the buffer, and returns no partial result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "storage/page.h"
#include "storage/record.h"
#include "storage/value.h"

namespace zq {

inline constexpr size_t kColumnarEnvelopesOffset = 30;

struct ColumnarHeader {
  uint64_t page_id = 0;
  uint16_t row_count = 0;
};

struct ColumnarEnvelopes {
  std::vector<RowEnvelope> envelopes;
  std::optional<uint64_t> next;
};

struct DecodedColumnarPage {
  std::vector<RowEnvelope> envelopes;
  std::vector<std::vector<Value>> rows;
  // The position just past the last column.
  size_t end_offset = 0;
};

// BufferTooSmall {28, len}, InvalidPageType, or Corruption "columnar: ..." for a header that
// cannot describe a columnar page.
Result<ColumnarHeader> check_columnar_header(std::span<const uint8_t> buffer);
Result<std::optional<uint64_t>> read_columnar_page_next(std::span<const uint8_t> buffer);
// The envelopes and the next link, without decoding any column.
Result<ColumnarEnvelopes> read_columnar_envelopes(std::span<const uint8_t> buffer);
Result<DecodedColumnarPage> decode_columnar_page(std::span<const uint8_t> buffer);
// The end offset of decode_columnar_page.
Result<size_t> measure_columnar_page(std::span<const uint8_t> buffer);
// One row with its envelope (decodes the whole page); OutOfBounds {row, R} for row >= R.
Result<RowVersion> read_cold_row(std::span<const uint8_t> buffer, uint32_t row);

}  // namespace zq
