// Row records: the byte string a row page keeps in one slot, a RowEnvelope followed by the
// record body with the row's values in column order. Texts and blobs of up to 16 bytes stay
// inline; longer ones go to the blob store and the record keeps their entry index.
//
// Owns nothing; the blob store belongs to the database. The decoder never trusts a count or a
// length: it bounds every read by the bytes it was given, reserves at most what the remaining
// input can fill, and turns every inconsistency into a "record: " Corruption.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "storage/blob_store.h"
#include "storage/page.h"
#include "storage/value.h"

namespace zq {

// A decoded stored row: its envelope and its values in column order.
struct RowVersion {
  RowEnvelope envelope;
  std::vector<Value> values;
  bool operator==(const RowVersion&) const = default;
};

// Field tags of the record body.
enum class FieldTag : uint8_t {
  Null = 0,
  Int = 1,
  InlineText = 2,
  InlineBlob = 3,
  StoredText = 4,
  StoredBlob = 5,
  Decimal = 6,
};

// Texts and blobs of at most this many bytes are written inline.
inline constexpr size_t kMaxInlineBytes = 16;
inline constexpr size_t kMaxRecordColumns = 65535;

// The check every row passes before it is written: Schema "too many columns (max 65535)", or
// Schema "record of {} bytes exceeds page capacity (4064)" from the exact encoded size, which is
// computed without encoding and without touching the blob store.
Status check_record_fits_page(std::span<const Value> values);

// Stored row layout:
//   | offset | width    | field                                                    |
//   |      0 |       24 | RowEnvelope (created, ended, reserved; u64 LE each)      |
//   |     24 |        2 | field count n (u16)                                      |
//   |     26 | variable | n fields: a tag byte, then its payload                   |
// Field payloads by tag:
//   | tag | value          | payload                                   | field size |
//   |   0 | Null           | none                                      |          1 |
//   |   1 | Int            | i64                                       |          9 |
//   |   2 | Text, inline   | u16 length L, L bytes of UTF-8 (L <= 16)  |      3 + L |
//   |   3 | Blob, inline   | u16 length L, L bytes (L <= 16)           |      3 + L |
//   |   4 | Text, stored   | u64 blob store entry index                |          9 |
//   |   5 | Blob, stored   | u64 blob store entry index                |          9 |
//   |   6 | Decimal        | i128 count of millionths                  |         17 |
// Encoding fails only on the column count or a blob store failure (returned unchanged; blobs
// stored for earlier fields stay in the store).
Result<std::vector<uint8_t>> encode_row_record(const RowEnvelope& envelope,
                                               std::span<const Value> values, BlobStore& blobs);
// The same into a caller-kept buffer (its old contents replaced), so a writer that appends row
// after row reuses one allocation.
Status encode_row_record_into(std::vector<uint8_t>& out, const RowEnvelope& envelope,
                              std::span<const Value> values, BlobStore& blobs);
Result<std::vector<uint8_t>> encode_record_body(std::span<const Value> values, BlobStore& blobs);

// Decodes a record body; the values own their bytes. Bytes after the last field are ignored.
Result<std::vector<Value>> decode_row_record(std::span<const uint8_t> body, const BlobStore& blobs);
// Which fields of a record a reader needs, by position: a zero entry marks a field that is
// stepped over by its length and comes out Null; fields past the end of the mask are decoded.
// An empty mask decodes every field.
using FieldMask = std::span<const uint8_t>;

// The same into a caller-kept list, reusing its capacity across rows; on failure `out` is left
// empty, never partial. A skipped field is checked only for its tag and its length fitting the
// body: a damaged text or a blob-store reference inside it goes unnoticed.
//
// With `unread_bytes`, it is set to the byte lengths of the texts and blobs the mask stepped
// over, summed: what a reader charging whole rows adds to the Null they came out as. The length
// of a text or blob kept in the blob store is the entry's, borrowed without copying or
// validating its bytes; an entry index the store lacks then fails as the full decode would
// (CasMiss "id {index}").
Status decode_row_record_into(std::span<const uint8_t> body, const BlobStore& blobs,
                              std::vector<Value>& out, FieldMask mask = {},
                              uint64_t* unread_bytes = nullptr);
// A whole stored row: BufferTooSmall {24, len} for 23 bytes or fewer, else the envelope and
// decode_row_record of the rest.
Result<RowVersion> decode_stored_row(std::span<const uint8_t> row, const BlobStore& blobs);

}  // namespace zq
