/*
 * Reads columnar pages. check_columnar_header validates the fixed fields and checks that the row
 * shape fits the recorded source page size; every entry point runs it first.
 * read_columnar_page_next and read_columnar_envelopes stop after the header and envelopes.
 * decode_columnar_page also decodes each column frame through decode_column and transposes the
 * column vectors into per-row vectors. measure_columnar_page and read_cold_row both decode the
 * whole page, then keep only the end offset or a single row.
 */
#include "storage/columnar.h"

#include "base/endian.h"
#include "storage/column_codecs.h"
#include "storage/row_page.h"

namespace zq {
namespace {

// These offsets must agree with the layout table in columnar.h.
constexpr size_t kRowCountOffset = 9;
constexpr size_t kNextLinkOffset = 11;
constexpr size_t kSourceSizeOffset = 19;
constexpr size_t kLayoutOffset = 23;
constexpr size_t kArityOffset = 28;
constexpr uint8_t kLayoutVersion = 1;
// A column frame is one encoding byte followed by a u32 payload length.
constexpr size_t kColumnFrameSize = 5;
// What each row of the source row page took at least: a slot, an envelope, a field count.
constexpr uint64_t kMinRowBytes = kRowSlotSize + kRowEnvelopeSize + 2;

DbError end_of_buffer() {
  return DbError::corruption("columnar: unexpected end of buffer");
}

std::optional<uint64_t> next_link(std::span<const uint8_t> buffer) {
  const uint64_t next = load_u64(buffer.data() + kNextLinkOffset);
  // An all-ones link means the chain ends here.
  if (next == kNoNextPage) return std::nullopt;
  return next;
}

// The R envelopes from offset 30, bounded by the buffer.
Result<std::vector<RowEnvelope>> read_envelopes(std::span<const uint8_t> buffer, uint16_t rows) {
  if (buffer.size() < kColumnarEnvelopesOffset) return fail(end_of_buffer());
  // Dividing the space after offset 30 by the envelope size checks room for rows envelopes without
  // building an end offset.
  if ((buffer.size() - kColumnarEnvelopesOffset) / kRowEnvelopeSize < rows) {
    return fail(end_of_buffer());
  }
  std::vector<RowEnvelope> envelopes;
  envelopes.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    envelopes.push_back(
        decode_row_envelope(buffer.data() + kColumnarEnvelopesOffset + kRowEnvelopeSize * r));
  }
  return envelopes;
}

}  // namespace

Result<ColumnarHeader> check_columnar_header(std::span<const uint8_t> buffer) {
  // The header size is checked first, so the fixed-offset reads below stay in the buffer.
  if (buffer.size() < kRowPageHeaderSize) {
    return fail(DbError::buffer_too_small(kRowPageHeaderSize, buffer.size()));
  }
  if (buffer[kPageTypeOffset] != kColumnarPageType) {
    return fail(DbError::invalid_page_type(buffer[kPageTypeOffset]));
  }
  if (buffer[kLayoutOffset] != kLayoutVersion) {
    return fail(DbError::corruption("columnar: unsupported maintenance-page layout"));
  }
  const uint32_t source_size = load_u32(buffer.data() + kSourceSizeOffset);
  if (source_size < kRowPageHeaderSize || source_size > kPageSize) {
    return fail(DbError::corruption("columnar: original page size is out of bounds"));
  }
  // The arity occupies bytes 28 and 29, so the buffer must hold at least 30 bytes.
  if (buffer.size() <= kArityOffset + 1) {
    return fail(DbError::corruption("columnar: missing row arity"));
  }
  const uint16_t rows = load_u16(buffer.data() + kRowCountOffset);
  const uint16_t arity = load_u16(buffer.data() + kArityOffset);
  if (rows == 0 && arity != 0) {
    return fail(DbError::corruption("columnar: empty cold page has nonzero row arity"));
  }
  // Each source row needed at least arity bytes plus kMinRowBytes. For example, R = 10 and M = 3
  // require the header plus 10 × (3 + kMinRowBytes) to fit in S. The product is computed in 64
  // bits, and this bound keeps the row allocation in decode_columnar_page small.
  if (kRowPageHeaderSize + uint64_t{rows} * (arity + kMinRowBytes) > source_size) {
    return fail(DbError::corruption("columnar: row shape cannot fit the recorded source page"));
  }
  // The page id is read from offset 0.
  return ColumnarHeader{load_u64(buffer.data()), rows};
}

Result<std::optional<uint64_t>> read_columnar_page_next(std::span<const uint8_t> buffer) {
  ZQ_TRY(check_columnar_header(buffer));
  return next_link(buffer);
}

Result<ColumnarEnvelopes> read_columnar_envelopes(std::span<const uint8_t> buffer) {
  ZQ_ASSIGN_OR_RETURN(const ColumnarHeader header, check_columnar_header(buffer));
  ColumnarEnvelopes out;
  ZQ_ASSIGN_OR_RETURN(out.envelopes, read_envelopes(buffer, header.row_count));
  out.next = next_link(buffer);
  return out;
}

Result<DecodedColumnarPage> decode_columnar_page(std::span<const uint8_t> buffer) {
  ZQ_ASSIGN_OR_RETURN(const ColumnarHeader header, check_columnar_header(buffer));
  const uint16_t rows = header.row_count;
  const uint16_t arity = load_u16(buffer.data() + kArityOffset);
  DecodedColumnarPage page;
  ZQ_ASSIGN_OR_RETURN(page.envelopes, read_envelopes(buffer, rows));
  // The header check bounds rows * arity by the source page size, so this is small.
  page.rows.assign(rows, {});
  for (auto& row : page.rows) row.reserve(arity);
  // Column frames start right after the R envelopes.
  size_t pos = kColumnarEnvelopesOffset + kRowEnvelopeSize * rows;
  const size_t end = buffer.size();
  for (uint32_t c = 0; c < arity; ++c) {
    // Reaching the end exactly is reported as a missing column tag; a partial frame is reported as
    // end of buffer.
    if (pos >= end) return fail(DbError::corruption("columnar: truncated column tag"));
    if (end - pos < kColumnFrameSize) return fail(end_of_buffer());
    const uint8_t encoding = buffer[pos];
    const uint32_t length = load_u32(buffer.data() + pos + 1);
    // The length is compared with what remains after the frame header, so pos + length is never
    // formed before the check.
    if (end - pos - kColumnFrameSize < length) return fail(end_of_buffer());
    ZQ_ASSIGN_OR_RETURN(
        std::vector<Value> column,
        decode_column(encoding, buffer.subspan(pos + kColumnFrameSize, length), rows));
    // decode_column returned exactly rows values, so column[k] is in range for every row.
    for (size_t k = 0; k < rows; ++k) page.rows[k].push_back(std::move(column[k]));
    pos += kColumnFrameSize + length;
  }
  // Bytes after the last column are neither read nor checked.
  page.end_offset = pos;
  return page;
}

Result<size_t> measure_columnar_page(std::span<const uint8_t> buffer) {
  ZQ_ASSIGN_OR_RETURN(const DecodedColumnarPage page, decode_columnar_page(buffer));
  return page.end_offset;
}

Result<RowVersion> read_cold_row(std::span<const uint8_t> buffer, uint32_t row) {
  ZQ_ASSIGN_OR_RETURN(DecodedColumnarPage page, decode_columnar_page(buffer));
  // Row numbers are checked against the decoded row count, not the buffer.
  if (row >= page.rows.size()) return fail(DbError::out_of_bounds(row, page.rows.size()));
  return RowVersion{page.envelopes[row], std::move(page.rows[row])};
}

}  // namespace zq
