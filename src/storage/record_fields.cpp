#include "storage/record_fields.h"

#include "base/utf8_check.h"

namespace zq {

namespace {

// Steps `pos` over an inline text's or blob's length and bytes; false where the decoder would
// fail (short input, or invalid UTF-8 in a text it reads). `len` is the byte length.
inline bool step_inline(const uint8_t* data, size_t& pos, size_t end, uint8_t tag, bool read,
                        uint16_t& len) {
  if (end - pos < 2) return false;
  len = load_u16(data + pos);
  pos += 2;
  if (end - pos < len) return false;
  if (read && tag == static_cast<uint8_t>(FieldTag::InlineText) &&
      !is_valid_utf8(std::span<const uint8_t>(data + pos, len))) {
    return false;
  }
  pos += len;
  return true;
}

}  // namespace

// The same walk as the decoder's field loop (storage/record.cpp), answering no wherever the
// decoder would fail or would need the blob store.
bool RecordFields::locate(std::span<const uint8_t> body, FieldMask mask, size_t columns) {
  constexpr size_t kFieldCountSize = 2;
  if (body.size() < kFieldCountSize) return false;
  const uint8_t* const data = body.data();
  const uint16_t count = load_u16(data);
  if (count != columns) return false;
  if (spots_.size() != count) spots_.resize(count);
  Spot* const spots = spots_.data();
  data_ = data;
  size_t pos = kFieldCountSize;
  const size_t end = body.size();
  for (uint32_t field = 0; field < count; ++field) {
    if (pos >= end) return false;
    const uint8_t tag = data[pos++];
    spots[field] = Spot{static_cast<uint32_t>(pos), tag};
    if (tag == static_cast<uint8_t>(FieldTag::Int)) {  // the usual field, first
      if (end - pos < 8) return false;
      pos += 8;
      continue;
    }
    const bool read = field >= mask.size() || mask[field] != 0;
    switch (static_cast<FieldTag>(tag)) {
      case FieldTag::Null:
        break;
      case FieldTag::StoredText:
      case FieldTag::StoredBlob:
        if (read || end - pos < 8) return false;
        pos += 8;
        break;
      case FieldTag::Decimal:
        if (end - pos < 16) return false;
        pos += 16;
        break;
      case FieldTag::InlineText:
      case FieldTag::InlineBlob: {
        uint16_t len = 0;
        if (!step_inline(data, pos, end, tag, read, len)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// The walk of locate() with only `field` read, summing lengths as it goes.
bool locate_one_field(std::span<const uint8_t> body, size_t field, size_t columns,
                      const BlobStore* blobs, LocatedField& out, uint64_t& text_bytes) {
  constexpr size_t kFieldCountSize = 2;
  if (body.size() < kFieldCountSize) return false;
  const uint8_t* const data = body.data();
  if (load_u16(data) != columns) return false;
  size_t pos = kFieldCountSize;
  const size_t end = body.size();
  uint64_t bytes = 0;
  for (size_t f = 0; f < columns; ++f) {
    if (pos >= end) return false;
    const uint8_t tag = data[pos++];
    if (f == field) out = LocatedField{static_cast<FieldTag>(tag), data + pos};
    switch (static_cast<FieldTag>(tag)) {
      case FieldTag::Int:
        if (end - pos < 8) return false;
        pos += 8;
        break;
      case FieldTag::Null:
        break;
      case FieldTag::StoredText:
      case FieldTag::StoredBlob: {
        if (f == field || end - pos < 8) return false;
        if (blobs != nullptr) {
          const uint64_t index = load_u64(data + pos);
          if (index >= blobs->entry_count()) return false;
          bytes += blobs->entry_length(index);
        }
        pos += 8;
        break;
      }
      case FieldTag::Decimal:
        if (end - pos < 16) return false;
        pos += 16;
        break;
      case FieldTag::InlineText:
      case FieldTag::InlineBlob: {
        uint16_t len = 0;
        if (!step_inline(data, pos, end, tag, f == field, len)) return false;
        bytes += len;
        break;
      }
      default:
        return false;
    }
  }
  text_bytes = bytes;
  return true;
}

}  // namespace zq
