#include "storage/record.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/endian.h"
#include "base/hex_text.h"
#include "base/utf8_check.h"
#include "storage/row_page.h"

namespace zq {
namespace {

constexpr size_t kFieldCountSize = 2;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t encoded_field_size(const Value& v) {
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

std::span<const uint8_t> text_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string bytes_to_string(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

// Writes field `n` of the list over the value already there (its text or blob buffer reused
// when it holds the same variant). The list is sized before the loop to a bound no field index
// can reach (see decode_row_record_into), and trimmed to the fields written at the end.
class FieldSink {
 public:
  explicit FieldSink(std::vector<Value>& out) : out_(out), slots_(out.data()) {}

  void put_null() { slot() = Value(); }
  // put_null for a field the reader skipped: a slot already Null (the usual case in a list
  // reused across rows) is left as it is.
  void put_skipped() {
    Value& v = slot();
    if (!v.is_null()) v = Value();
  }
  void put_int(int64_t v) { slot().set_int(v); }
  void put_decimal(i128 v) { slot() = Value::decimal(v); }
  void put_text(std::span<const uint8_t> bytes) {
    Value& v = slot();
    if (v.is_text()) {
      v.mutable_text().assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      v = Value::text(bytes_to_string(bytes));
    }
  }
  void put_blob(std::span<const uint8_t> bytes) {
    Value& v = slot();
    if (v.is_blob()) {
      v.mutable_blob().assign(bytes.begin(), bytes.end());
    } else {
      v = Value::blob(Value::Bytes(bytes.begin(), bytes.end()));
    }
  }
  // Drops the values beyond the last field written.
  void finish() { out_.resize(n_); }

 private:
  Value& slot() { return slots_[n_++]; }

  std::vector<Value>& out_;
  Value* slots_;
  size_t n_ = 0;
};

// A text or blob kept in the blob store: reads the entry and writes the field.
[[gnu::noinline]] Status put_stored_field(uint8_t tag, uint64_t index, const BlobStore& blobs,
                                          FieldSink& out) {
  ZQ_ASSIGN_OR_RETURN(const auto payload, blobs.read_entry(index));
  if (tag == 4) {
    if (!is_valid_utf8(payload)) return record_failure("record: invalid utf-8 in CAS");
    out.put_text(payload);
  } else {
    out.put_blob(payload);
  }
  return ok();
}

// A field the reader does not need: its payload is stepped over by its length (the bounds
// still checked, its bytes neither validated nor fetched from the blob store) and it comes out
// Null. A tag that is not a field tag is refused as in a decoded field.
inline Status skip_field(uint8_t tag, const uint8_t* data, size_t& pos, size_t end,
                         FieldSink& out) {
  switch (tag) {
    case 0:
      break;
    case 1:
    case 4:
    case 5:
      if (end - pos < 8) return record_failure("record: truncated u64");
      pos += 8;
      break;
    case 6:
      if (end - pos < 16) return record_failure("record: truncated i128");
      pos += 16;
      break;
    case 2:
    case 3: {
      if (end - pos < 2) return record_failure("record: truncated u16");
      const uint16_t len = load_u16(data + pos);
      pos += 2;
      if (end - pos < len) return record_failure("record: truncated inline payload");
      pos += len;
      break;
    }
    default:
      return bad_field_tag(tag);
  }
  out.put_skipped();
  return ok();
}

// Reads the field list after the count; `pos` starts just past the count. With a mask, field i
// is decoded only when i is past the mask or mask[i] is nonzero.
template <bool kMasked>
Status decode_fields(std::span<const uint8_t> body, const BlobStore& blobs, uint16_t count,
                     FieldSink& out, FieldMask mask) {
  const uint8_t* const data = body.data();
  size_t pos = kFieldCountSize;
  const size_t end = body.size();
  for (uint32_t field = 0; field < count; ++field) {
    if (pos >= end) return record_failure("record: truncated at field tag");
    const uint8_t tag = data[pos++];
    if constexpr (kMasked) {
      if (field < mask.size() && mask[field] == 0) {
        ZQ_TRY(skip_field(tag, data, pos, end, out));
        continue;
      }
    }
    switch (tag) {
      case 0:
        out.put_null();
        break;
      case 1:
        if (end - pos < 8) return record_failure("record: truncated u64");
        out.put_int(static_cast<int64_t>(load_u64(data + pos)));
        pos += 8;
        break;
      case 6:
        if (end - pos < 16) return record_failure("record: truncated i128");
        out.put_decimal(static_cast<i128>(load_le<u128>(data + pos)));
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
          out.put_text(payload);
        } else {
          out.put_blob(payload);
        }
        break;
      }
      case 4:
      case 5: {
        if (end - pos < 8) return record_failure("record: truncated u64");
        const uint64_t index = load_u64(data + pos);
        pos += 8;
        ZQ_TRY(put_stored_field(tag, index, blobs, out));
        break;
      }
      default:
        return bad_field_tag(tag);
    }
  }
  out.finish();
  return ok();
}

Status append_record_body(std::vector<uint8_t>& out, std::span<const Value> values,
                          BlobStore& blobs) {
  if (values.size() > kMaxRecordColumns)
    return fail(DbError::schema("too many columns (max 65535)"));
  // Room for the whole body up front (bounded: a field never needs more than a page).
  uint64_t size = kFieldCountSize;
  for (const Value& v : values) size = saturating_add(size, encoded_field_size(v));
  out.reserve(out.size() + static_cast<size_t>(std::min<uint64_t>(size, kMaxRecordSize)));
  append_le<uint16_t>(out, static_cast<uint16_t>(values.size()));
  for (const Value& v : values) {
    switch (v.kind()) {
      case ValueKind::Null:
        out.push_back(static_cast<uint8_t>(FieldTag::Null));
        break;
      case ValueKind::Int:
        out.push_back(static_cast<uint8_t>(FieldTag::Int));
        append_le<uint64_t>(out, static_cast<uint64_t>(v.as_int()));
        break;
      case ValueKind::Decimal:
        out.push_back(static_cast<uint8_t>(FieldTag::Decimal));
        append_le<u128>(out, static_cast<u128>(v.as_decimal()));
        break;
      case ValueKind::Text:
        ZQ_TRY(encode_bytes_field(out, text_bytes(v.as_text()), FieldTag::InlineText,
                                  FieldTag::StoredText, blobs));
        break;
      case ValueKind::Blob:
        ZQ_TRY(encode_bytes_field(out, v.as_blob(), FieldTag::InlineBlob, FieldTag::StoredBlob,
                                  blobs));
        break;
    }
  }
  return ok();
}

}  // namespace

Status check_record_fits_page(std::span<const Value> values) {
  if (values.size() > kMaxRecordColumns)
    return fail(DbError::schema("too many columns (max 65535)"));
  if (values.empty()) return ok();
  uint64_t size = kRowEnvelopeSize + kFieldCountSize;
  for (const Value& v : values) size = saturating_add(size, encoded_field_size(v));
  if (size > kMaxRecordSize) {
    return fail(DbError::schema("record of " + std::to_string(size) +
                                " bytes exceeds page capacity (" + std::to_string(kMaxRecordSize) +
                                ")"));
  }
  return ok();
}

Status encode_bytes_field(std::vector<uint8_t>& out, std::span<const uint8_t> bytes,
                          FieldTag inline_tag, FieldTag store_tag, BlobStore& blobs) {
  if (bytes.size() <= kMaxInlineBytes) {
    out.push_back(static_cast<uint8_t>(inline_tag));
    append_le<uint16_t>(out, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return ok();
  }
  ZQ_ASSIGN_OR_RETURN(const uint64_t index, blobs.put_blob(bytes));
  out.push_back(static_cast<uint8_t>(store_tag));
  append_le<uint64_t>(out, index);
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
  uint64_t size = kRowEnvelopeSize + kFieldCountSize;
  for (const Value& v : values) size = saturating_add(size, encoded_field_size(v));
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
                              std::vector<Value>& out, FieldMask mask) {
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
  FieldSink sink(out);
  Status st = mask.empty() ? decode_fields<false>(body, blobs, count, sink, mask)
                           : decode_fields<true>(body, blobs, count, sink, mask);
  if (!st) {
    out.clear();
    return st;
  }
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
