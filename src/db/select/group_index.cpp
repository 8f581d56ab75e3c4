/*
 * Hashes GROUP BY keys for GroupIndex. Each value's hash mixes its ValueKind with its content, and
 * a key folds its values in order, starting from its length. A row view and a stored key with
 * equal values therefore hash alike, and group_key_equals gives the exact comparison that tells
 * colliding keys apart.
 */
#include "db/select/group_index.h"

#include <functional>
#include <string_view>

#include "base/fault.h"
#include "base/hash.h"

namespace zq {
namespace {

uint64_t hash_bytes(const void* data, size_t size) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

}  // namespace

uint64_t hash_group_value(const Value& value) {
  // The kind is mixed into every hash, so Int 1 and Decimal 1.000000 hash apart.
  const auto kind = static_cast<uint64_t>(value.kind());
  switch (value.kind()) {
    case ValueKind::Null:
      return mix64(kind);
    case ValueKind::Int:
      // The kind is shifted into the top bits so it does not cancel the low bits of the integer.
      return mix64(static_cast<uint64_t>(value.as_int()) ^ (kind << 59));
    case ValueKind::Decimal: {
      const auto bits = static_cast<u128>(value.as_decimal());
      // Both 64-bit halves of the 128-bit decimal feed the hash.
      return mix64(static_cast<uint64_t>(bits) ^ mix64(static_cast<uint64_t>(bits >> 64) ^ kind));
    }
    case ValueKind::Text: {
      const std::string& text = value.as_text();
      return mix64(hash_bytes(text.data(), text.size()) ^ kind);
    }
    case ValueKind::Blob: {
      const Value::Bytes& bytes = value.as_blob();
      return mix64(hash_bytes(bytes.data(), bytes.size()) ^ kind);
    }
  }
  return 0;
}

uint64_t hash_group_key(const GroupKeyView& view) {
  // Starting from the key length makes keys of different lengths hash apart even when their values
  // share a prefix.
  uint64_t hash = view.indexes.size();
  for (const size_t index : view.indexes) {
    ZQ_INVARIANT(index < view.row.size(), "GROUP BY index beyond the row");
    hash = mix64(hash + hash_group_value(view.row[index]));
  }
  return hash;
}

uint64_t hash_group_key(std::span<const Value> key) {
  uint64_t hash = key.size();
  // Must match the view overload step for step, or a stored group would never be found again by a
  // probe.
  for (const Value& value : key) hash = mix64(hash + hash_group_value(value));
  return hash;
}

bool group_key_equals(std::span<const Value> key, const GroupKeyView& view) {
  if (key.size() != view.indexes.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // Equality is Value ==, variant by variant, and resolves hash collisions exactly.
    if (!(key[i] == view.row[view.indexes[i]])) return false;
  }
  return true;
}

}  // namespace zq
