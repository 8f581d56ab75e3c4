#include "storage/record.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/endian.h"
#include "base/fault.h"
#include "base/hex_text.h"
#include "base/utf8_check.h"
#include "storage/row_page.h"

namespace zq {
namespace {

constexpr size_t kFieldCountSize = 2;

inline uint64_t encoded_field_size(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return 1;
    case ValueKind::Int:
      return 9;
    case ValueKind::Decimal:
      return 17;
    case ValueKind::Text: {
      const size_t n = v.as_text().size();
      return n <= kMaxInlineBytes ? 3 + n : 9;
    }
    case ValueKind::Blob: {
      const size_t n = v.as_blob().size();
      return n <= kMaxInlineBytes ? 3 + n : 9;
    }
  }
  return 0;
}

// The most bytes one field takes: an inline text or blob of kMaxInlineBytes with its tag and
// length.
constexpr uint64_t kMaxFieldSize = 3 + kMaxInlineBytes;
static_assert(kMaxFieldSize >= 17, "a Decimal field (17 bytes) is no wider than the widest");
// Rows of at most this many columns fit a page whatever their values.
constexpr size_t kColumnsThatAlwaysFit =
    (kMaxRecordSize - kRowEnvelopeSize - kFieldCountSize) / kMaxFieldSize;

// The encoded size of the fields (not their count). A field takes at most 19 bytes and a span
// holds fewer than 2^64 / sizeof(Value) values, so the sum cannot wrap.
uint64_t fields_size(std::span<const Value> values) {
  uint64_t size = 0;
  for (const Value& v : values) size += encoded_field_size(v);
  return size;
}

std::span<const uint8_t> text_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

DbError record_error(const char* text) {
  return DbError::corruption(text);
}

// The failures of the field loop, kept out of line so the loop stays small.
[[gnu::cold, gnu::noinline]] Status record_failure(const char* text) {
  return fail(record_error(text));
}

[[gnu::cold, gnu::noinline]] Status bad_field_tag(uint8_t tag) {
  return fail(DbError::corruption("record: bad field tag 0x" + hex_byte_upper(tag)));
}

// Writers of one field's slot: each overwrites the value already there (its text or blob
// buffer reused when it holds the same variant). Field i goes to slot i of a list sized before
// the loop to a bound no field index can reach (see decode_row_record_into).
void put_null(Value& slot) {
  slot = Value();
}
// put_null for a field the reader skipped: a slot already Null (the usual case in a list
// reused across rows) is left as it is.
void put_skipped(Value& slot) {
  if (!slot.is_null()) slot = Value();
}
void put_text(Value& slot, std::span<const uint8_t> bytes) {
  slot.set_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
void put_blob(Value& slot, std::span<const uint8_t> bytes) {
  if (slot.is_blob()) {
    slot.mutable_blob().assign(bytes.begin(), bytes.end());
  } else {
    slot = Value::blob(Value::Bytes(bytes.begin(), bytes.end()));
  }
}

// A text or blob kept in the blob store: reads the entry and writes the field.
[[gnu::noinline]] Status put_stored_field(uint8_t tag, uint64_t index, const BlobStore& blobs,
                                          Value& slot) {
  ZQ_ASSIGN_OR_RETURN(const auto payload, blobs.read_entry(index));
  if (tag == 4) {
    if (!is_valid_utf8(payload)) return record_failure("record: invalid utf-8 in CAS");
    put_text(slot, payload);
  } else {
    put_blob(slot, payload);
  }
  return ok();
}

// The skip's answer for a tag that is not a field tag (refused as in a decoded field).
constexpr const char* kBadFieldTag = "record: bad field tag";

// A field the reader does not need: its payload is stepped over by its length (the bounds
// still checked, its bytes neither validated nor fetched from the blob store) and it comes out
// Null. Returns nullptr, or the failure's text (kBadFieldTag for an unknown tag); a plain
// pointer keeps the per-field step free of error objects.
inline const char* skip_field(uint8_t tag, const uint8_t* data, size_t& pos, size_t end,
                              Value& slot) {
  switch (tag) {
    case 0:
      break;
    case 1:
    case 4:
    case 5:
      if (end - pos < 8) return "record: truncated u64";
      pos += 8;
      break;
    case 6:
      if (end - pos < 16) return "record: truncated i128";
      pos += 16;
      break;
    case 2:
    case 3: {
      if (end - pos < 2) return "record: truncated u16";
      const uint16_t len = load_u16(data + pos);
      pos += 2;
      if (end - pos < len) return "record: truncated inline payload";
      pos += len;
      break;
    }
    default:
      return kBadFieldTag;
  }
  put_skipped(slot);
  return nullptr;
}

[[gnu::cold, gnu::noinline]] Status skip_failure(const char* text, uint8_t tag) {
  return text == kBadFieldTag ? bad_field_tag(tag) : record_failure(text);
}

// Adds the byte length of a skipped text or blob to `unread`; `payload` is the field's payload,
// already bounds-checked by skip_field. A stored one's length is its blob store entry's, read
// without touching its bytes; an index the store lacks is the full decode's CasMiss.
Status add_unread_length(uint8_t tag, const uint8_t* payload, const BlobStore& blobs,
                         uint64_t& unread) {
  switch (tag) {
    case 2:
    case 3:
      unread += load_u16(payload);
      return ok();
    case 4:
    case 5: {
      ZQ_ASSIGN_OR_RETURN(const auto stored, blobs.read_entry(load_u64(payload)));
      unread += stored.size();
      return ok();
    }
    default:
      return ok();
  }
}

// Reads the field list after the count; `pos` starts just past the count. With a mask, field i
// is decoded only when i is past the mask or mask[i] is nonzero.
template <bool kMasked>
Status decode_fields(std::span<const uint8_t> body, const BlobStore& blobs, uint16_t count,
                     Value* slots, FieldMask mask, uint64_t* unread) {
  const uint8_t* const data = body.data();
  size_t pos = kFieldCountSize;
  const size_t end = body.size();
  for (uint32_t field = 0; field < count; ++field) {
    if (pos >= end) return record_failure("record: truncated at field tag");
    const uint8_t tag = data[pos++];
    Value& slot = slots[field];
    if constexpr (kMasked) {
      if (field < mask.size() && mask[field] == 0) {
        const uint8_t* const payload = data + pos;
        if (const char* problem = skip_field(tag, data, pos, end, slot)) {
          return skip_failure(problem, tag);
        }
        if (unread != nullptr) ZQ_TRY(add_unread_length(tag, payload, blobs, *unread));
        continue;
      }
    }
    switch (tag) {
      case 0:
        put_null(slot);
        break;
      case 1:
        if (end - pos < 8) return record_failure("record: truncated u64");
        slot.set_int(static_cast<int64_t>(load_u64(data + pos)));
        pos += 8;
        break;
      case 6:
        if (end - pos < 16) return record_failure("record: truncated i128");
        slot = Value::decimal(static_cast<i128>(load_le<u128>(data + pos)));
        pos += 16;
        break;
      case 2:
      case 3: {
        if (end - pos < 2) return record_failure("record: truncated u16");
        const uint16_t len = load_u16(data + pos);
        pos += 2;
        if (end - pos < len) return record_failure("record: truncated inline payload");
        const std::span<const uint8_t> payload(data + pos, len);
        pos += len;
        if (tag == 2) {
          if (!is_valid_utf8(payload)) return record_failure("record: invalid utf-8 text");
          put_text(slot, payload);
        } else {
          put_blob(slot, payload);
        }
        break;
      }
      case 4:
      case 5: {
        if (end - pos < 8) return record_failure("record: truncated u64");
        const uint64_t index = load_u64(data + pos);
        pos += 8;
        ZQ_TRY(put_stored_field(tag, index, blobs, slot));
        break;
      }
      default:
        return bad_field_tag(tag);
    }
  }
  return ok();
}

// Writes a text or blob field at `p`, inline or as a reference to the blob store; returns the
// position past it.
Result<uint8_t*> write_bytes_field(uint8_t* p, std::span<const uint8_t> bytes, FieldTag inline_tag,
                                   FieldTag store_tag, BlobStore& blobs) {
  if (bytes.size() <= kMaxInlineBytes) {
    *p++ = static_cast<uint8_t>(inline_tag);
    store_u16(p, static_cast<uint16_t>(bytes.size()));
    p += 2;
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
  }
  ZQ_ASSIGN_OR_RETURN(const uint64_t index, blobs.put_blob(bytes));
  *p++ = static_cast<uint8_t>(store_tag);
  store_u64(p, index);
  return p + 8;
}

// Appends the body to `out`: its exact size is known up front (a field takes at most 19 bytes,
// so it stays bounded), so the bytes are written in place after one resize. On failure `out`
// is as it was.
Status append_record_body(std::vector<uint8_t>& out, std::span<const Value> values,
                          BlobStore& blobs) {
  if (values.size() > kMaxRecordColumns)
    return fail(DbError::schema("too many columns (max 65535)"));
  const uint64_t size = kFieldCountSize + fields_size(values);
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(size));
  uint8_t* p = out.data() + start;
  store_u16(p, static_cast<uint16_t>(values.size()));
  p += kFieldCountSize;
  for (const Value& v : values) {
    switch (v.kind()) {
      case ValueKind::Null:
        *p++ = static_cast<uint8_t>(FieldTag::Null);
        break;
      case ValueKind::Int:
        *p++ = static_cast<uint8_t>(FieldTag::Int);
        store_u64(p, static_cast<uint64_t>(v.as_int()));
        p += 8;
        break;
      case ValueKind::Decimal:
        *p++ = static_cast<uint8_t>(FieldTag::Decimal);
        store_le<u128>(p, static_cast<u128>(v.as_decimal()));
        p += 16;
        break;
      case ValueKind::Text:
      case ValueKind::Blob: {
        Result<uint8_t*> next =
            v.is_text() ? write_bytes_field(p, text_bytes(v.as_text()), FieldTag::InlineText,
                                            FieldTag::StoredText, blobs)
                        : write_bytes_field(p, v.as_blob(), FieldTag::InlineBlob,
                                            FieldTag::StoredBlob, blobs);
        if (!next) {
          out.resize(start);
          return fail(std::move(next).error());
        }
        p = *next;
        break;
      }
    }
  }
  ZQ_INVARIANT(p == out.data() + out.size(), "a record body fills exactly its computed size");
  return ok();
}

}  // namespace

Status check_record_fits_page(std::span<const Value> values) {
  if (values.size() > kMaxRecordColumns)
    return fail(DbError::schema("too many columns (max 65535)"));
  if (values.empty()) return ok();
  // A row of few columns fits whatever its values: only a wider one is measured.
  if (values.size() <= kColumnsThatAlwaysFit) return ok();
  const uint64_t size = kRowEnvelopeSize + kFieldCountSize + fields_size(values);
  if (size > kMaxRecordSize) {
    return fail(DbError::schema("record of " + std::to_string(size) +
                                " bytes exceeds page capacity (" + std::to_string(kMaxRecordSize) +
                                ")"));
  }
  return ok();
}

Result<std::vector<uint8_t>> encode_record_body(std::span<const Value> values, BlobStore& blobs) {
  std::vector<uint8_t> out;
  ZQ_TRY(append_record_body(out, values, blobs));
  return out;
}

Result<std::vector<uint8_t>> encode_row_record(const RowEnvelope& envelope,
                                               std::span<const Value> values, BlobStore& blobs) {
  // One allocation for the envelope and the body: the body's own reservation then finds room.
  const uint64_t size = kRowEnvelopeSize + kFieldCountSize + fields_size(values);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(size, kRowEnvelopeSize + kMaxRecordSize)));
  ZQ_TRY(encode_row_record_into(out, envelope, values, blobs));
  return out;
}

Status encode_row_record_into(std::vector<uint8_t>& out, const RowEnvelope& envelope,
                              std::span<const Value> values, BlobStore& blobs) {
  out.resize(kRowEnvelopeSize);
  encode_row_envelope(envelope, out.data());
  return append_record_body(out, values, blobs);
}

Status decode_row_record_into(std::span<const uint8_t> body, const BlobStore& blobs,
                              std::vector<Value>& out, FieldMask mask, uint64_t* unread_bytes) {
  if (unread_bytes != nullptr) *unread_bytes = 0;
  if (body.size() < kFieldCountSize) {
    out.clear();
    return fail(record_error("record: truncated u16"));
  }
  const uint16_t count = load_u16(body.data());
  // Every field takes at least its tag byte, so field n is read only when n is below both the
  // count and the bytes after it: that bound sizes the list. The values already in `out` are
  // overwritten in place, so a list reused across rows keeps its buffers.
  const size_t bound = std::min<size_t>(count, body.size() - kFieldCountSize);
  if (out.size() < bound) out.resize(bound);
  Status st = mask.empty()
                  ? decode_fields<false>(body, blobs, count, out.data(), mask, unread_bytes)
                  : decode_fields<true>(body, blobs, count, out.data(), mask, unread_bytes);
  if (!st) {
    out.clear();
    return st;
  }
  // Every field was read, so count <= bound <= out.size(): drop the slots past the last field.
  if (out.size() != count) out.resize(count);
  return ok();
}

Result<std::vector<Value>> decode_row_record(std::span<const uint8_t> body,
                                             const BlobStore& blobs) {
  std::vector<Value> values;
  ZQ_TRY(decode_row_record_into(body, blobs, values));
  return values;
}

Result<RowVersion> decode_stored_row(std::span<const uint8_t> row, const BlobStore& blobs) {
  if (row.size() < kRowEnvelopeSize) {
    return fail(DbError::buffer_too_small(kRowEnvelopeSize, row.size()));
  }
  RowVersion version;
  version.envelope = decode_row_envelope(row.data());
  ZQ_TRY(decode_row_record_into(row.subspan(kRowEnvelopeSize), blobs, version.values));
  return version;
}

}  // namespace zq
