// RecordFields: where the fields of one record body start, found by a single pass over its tags
// and lengths without building any Value. A scan uses it to judge a row on its stored bytes (an
// Int field read straight from the record) and decodes only the rows it keeps.
//
// locate() says yes only for a body that decode_row_record_into, with the same mask, is certain
// to decode without an error into exactly the expected number of fields: it checks what that
// decode checks (tags, bounds, the UTF-8 of a read inline text) and refuses a body whose read
// fields include a text or blob kept in the blob store, which it never fetches. On a no the
// caller decodes the body as usual, so every fault is reported by the decoder, with its words.
// Owns a reused list of field positions; borrows the body it located until the next locate().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/endian.h"
#include "storage/blob_store.h"
#include "storage/record.h"

namespace zq {

class RecordFields {
 public:
  // True when `body` holds exactly `columns` fields and decode_row_record_into(body, blobs, out,
  // mask) would succeed without reading the blob store; the fields are then located.
  bool locate(std::span<const uint8_t> body, FieldMask mask, size_t columns);

  // After a successful locate(): whether field `field` is an Int, and its value when it is.
  // REQUIRES: field < the located column count.
  bool int_at(size_t field, int64_t& value) const {
    const Spot spot = spots_[field];
    if (spot.tag != static_cast<uint8_t>(FieldTag::Int)) return false;
    value = static_cast<int64_t>(load_u64(data_ + spot.payload));
    return true;
  }

  // After a successful locate(): the tag of field `field` and the bytes after its tag (an Int's
  // eight bytes, an inline text's or blob's u16 length and bytes, a Decimal's sixteen bytes).
  // REQUIRES: field < the located column count.
  FieldTag tag_at(size_t field) const { return static_cast<FieldTag>(spots_[field].tag); }
  const uint8_t* payload_at(size_t field) const { return data_ + spots_[field].payload; }

 private:
  struct Spot {
    uint32_t payload = 0;  // offset in the body of the byte after the tag
    uint8_t tag = 0;
  };
  const uint8_t* data_ = nullptr;
  std::vector<Spot> spots_;
};

// One field of a record body read in place: its tag and the bytes after the tag.
struct LocatedField {
  FieldTag tag = FieldTag::Null;
  const uint8_t* payload = nullptr;
};

// The whole-table read of one column, in a single pass over the body: field `field` of a body of
// `columns` fields, and in `text_bytes` the byte lengths of all its texts and blobs (a stored
// one's from its entry in `blobs`; no sum without `blobs`). True only where
// RecordFields::locate with a mask marking `field` alone says yes and, with `blobs`, every
// stored field's index is below the store's entry count, so the decode with the same mask
// (summing the skipped fields' lengths) would succeed; on a no the caller decodes.
// REQUIRES: field < columns.
bool locate_one_field(std::span<const uint8_t> body, size_t field, size_t columns,
                      const BlobStore* blobs, LocatedField& out, uint64_t& text_bytes);

}  // namespace zq
