#include "db/select/group_index.h"

#include <functional>
#include <string_view>

#include "base/fault.h"

namespace zq {
namespace {

// A finalizer that spreads every input bit over the whole word (the low bits pick the slot).
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

uint64_t hash_bytes(const void* data, size_t size) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

}  // namespace

uint64_t hash_group_value(const Value& value) {
  const auto kind = static_cast<uint64_t>(value.kind());
  switch (value.kind()) {
    case ValueKind::Null:
      return mix(kind);
    case ValueKind::Int:
      return mix(static_cast<uint64_t>(value.as_int()) ^ (kind << 59));
    case ValueKind::Decimal: {
      const auto bits = static_cast<u128>(value.as_decimal());
      return mix(static_cast<uint64_t>(bits) ^ mix(static_cast<uint64_t>(bits >> 64) ^ kind));
    }
    case ValueKind::Text: {
      const std::string& text = value.as_text();
      return mix(hash_bytes(text.data(), text.size()) ^ kind);
    }
    case ValueKind::Blob: {
      const Value::Bytes& bytes = value.as_blob();
      return mix(hash_bytes(bytes.data(), bytes.size()) ^ kind);
    }
  }
  return 0;
}

uint64_t hash_group_key(const GroupKeyView& view) {
  uint64_t hash = view.indexes.size();
  for (const size_t index : view.indexes) {
    ZQ_INVARIANT(index < view.row.size(), "GROUP BY index beyond the row");
    hash = mix(hash + hash_group_value(view.row[index]));
  }
  return hash;
}

uint64_t hash_group_key(std::span<const Value> key) {
  uint64_t hash = key.size();
  for (const Value& value : key) hash = mix(hash + hash_group_value(value));
  return hash;
}

bool group_key_equals(std::span<const Value> key, const GroupKeyView& view) {
  if (key.size() != view.indexes.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (!(key[i] == view.row[view.indexes[i]])) return false;
  }
  return true;
}

}  // namespace zq
