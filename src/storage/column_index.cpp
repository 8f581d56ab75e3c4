/*
 * Implements ColumnIndex lookup, the free functions that fill an index, and its binary encoder and
 * decoder. Every filler goes through the IndexTree's list_for or list_for_moved and adds to
 * pair_count_ exactly the addresses it appends. This keeps pair_count equal to the sum of the list
 * lengths. The encoder walks the tree in key order, writing each tagged key with its address list.
 * The decoder reads the same form through a ByteCursor whose shortfalls become "index: truncated
 * ..." errors. It also rejects duplicate keys and trailing bytes.
 */
#include "storage/column_index.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/byte_cursor.h"
#include "base/endian.h"
#include "base/fault.h"
#include "base/hex_text.h"
#include "base/utf8_check.h"

namespace zq {
namespace {

// These tags must match both append_key and read_key; Decimal is 6, not 4.
constexpr uint8_t kTagNull = 0;
constexpr uint8_t kTagInt = 1;
constexpr uint8_t kTagText = 2;
constexpr uint8_t kTagBlob = 3;
constexpr uint8_t kTagDecimal = 6;
// Addresses reserved for a key before any is read; more are added as they are read.
constexpr size_t kMaxAddressReserve = 1024;

// Counts and lengths are stored as u32. A larger part stops at the invariant instead of writing a
// truncated count.
uint32_t checked_u32(size_t n) {
  ZQ_INVARIANT(n <= std::numeric_limits<uint32_t>::max(), "column index part fits a u32 count");
  return static_cast<uint32_t>(n);
}

void append_length_prefixed(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  append_le<uint32_t>(out, checked_u32(size));
  out.insert(out.end(), data, data + size);
}

// Int is written as its u64 bit pattern and Decimal as the u128 bit pattern of its i128
// millionths; read_key reverses both.
void append_key(std::vector<uint8_t>& out, const Value& key) {
  switch (key.kind()) {
    case ValueKind::Null:
      out.push_back(kTagNull);
      break;
    case ValueKind::Int:
      out.push_back(kTagInt);
      append_le<uint64_t>(out, static_cast<uint64_t>(key.as_int()));
      break;
    case ValueKind::Decimal:
      out.push_back(kTagDecimal);
      append_le<u128>(out, static_cast<u128>(key.as_decimal()));
      break;
    case ValueKind::Text: {
      const std::string& s = key.as_text();
      out.push_back(kTagText);
      append_length_prefixed(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
      break;
    }
    case ValueKind::Blob: {
      const Value::Bytes& b = key.as_blob();
      out.push_back(kTagBlob);
      append_length_prefixed(out, b.data(), b.size());
      break;
    }
  }
}

// A shortfall of the encoding's cursor: "index: truncated {what}" ("u32", "u64", "i128",
// "payload").
DbError truncated_index(std::string_view what) {
  return DbError::corruption("index: truncated " + std::string(what));
}

Result<Value> read_key(ByteCursor& in) {
  // Gives an empty remainder its own message before the tag read.
  if (in.at_end()) return fail(DbError::corruption("index: truncated at value tag"));
  ZQ_ASSIGN_OR_RETURN(const uint8_t tag, in.read_u8());
  switch (tag) {
    case kTagNull:
      return Value::null();
    case kTagInt: {
      ZQ_ASSIGN_OR_RETURN(const uint64_t v, in.read_u64());
      return Value::integer(static_cast<int64_t>(v));
    }
    case kTagText:
    case kTagBlob: {
      ZQ_ASSIGN_OR_RETURN(const uint32_t length, in.read_u32());
      // A length longer than the remaining bytes fails through the cursor's truncated_index
      // handler.
      ZQ_ASSIGN_OR_RETURN(const auto bytes, in.take(length));
      if (tag == kTagBlob) return Value::blob(Value::Bytes(bytes.begin(), bytes.end()));
      if (!is_valid_utf8(bytes)) return fail(DbError::corruption("index: invalid utf-8 key"));
      return Value::text(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case kTagDecimal: {
      ZQ_ASSIGN_OR_RETURN(const i128 v, in.read_i128());
      return Value::decimal(v);
    }
    default:
      return fail(DbError::corruption("index: bad value tag 0x" + hex_byte_upper(tag)));
  }
}

}  // namespace

const AddressList* ColumnIndex::find(const Value& key) const {
  // Returns a pointer into the tree, or nullptr when the key is absent.
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void insert_index_entry(ColumnIndex& index, const Value& key, RowAddress address) {
  // The same (key, address) pair added twice appears twice in the list.
  index.entries_.list_for(key).push_back(address);
  index.pair_count_ += 1;
}

void insert_index_entry(ColumnIndex& index, Value&& key, RowAddress address) {
  index.entries_.list_for_moved(std::move(key)).push_back(address);
  index.pair_count_ += 1;
}

ColumnIndex build_index_from_pairs(
    std::span<const std::pair<Value, std::vector<RowAddress>>> pairs) {
  ColumnIndex index;
  for (const auto& [key, addresses] : pairs) {
    // A pair with an empty address vector still creates its key, with an empty list.
    index.entries_.list_for(key).append(addresses);
    index.pair_count_ += addresses.size();
  }
  return index;
}

std::vector<uint8_t> encode_index_entries(const ColumnIndex& index) {
  std::vector<uint8_t> out;
  // This counts distinct keys, not pairs.
  append_le<uint32_t>(out, checked_u32(index.entries().size()));
  for (const auto& [key, addresses] : index.entries()) {
    append_key(out, key);
    append_le<uint32_t>(out, checked_u32(addresses.size()));
    for (RowAddress a : addresses) append_le<uint64_t>(out, a);
  }
  return out;
}

Result<ColumnIndex> decode_index_entries(std::span<const uint8_t> bytes) {
  ByteCursor in(bytes, &truncated_index);
  ZQ_ASSIGN_OR_RETURN(const uint32_t key_count, in.read_u32());
  ColumnIndex index;
  for (uint32_t k = 0; k < key_count; ++k) {
    ZQ_ASSIGN_OR_RETURN(Value key, read_key(in));
    bool added = false;
    // The added flag reports whether the key is new; without this check a repeated key would
    // silently merge its addresses.
    AddressList& addresses = index.entries_.list_for_moved(std::move(key), &added);
    if (!added) return fail(DbError::corruption("index: duplicate key entry in binary encoding"));
    ZQ_ASSIGN_OR_RETURN(const uint32_t address_count, in.read_u32());
    // The u32 count is untrusted, so only up to kMaxAddressReserve slots are reserved; each
    // read_u64 is bounded by the cursor.
    addresses.reserve(std::min<size_t>(address_count, kMaxAddressReserve));
    for (uint32_t a = 0; a < address_count; ++a) {
      ZQ_ASSIGN_OR_RETURN(const uint64_t address, in.read_u64());
      addresses.push_back(address);
    }
    index.pair_count_ += address_count;
  }
  // The declared keys must consume the whole encoding.
  if (!in.at_end()) return fail(DbError::corruption("index: trailing bytes after declared keys"));
  return index;
}

}  // namespace zq
