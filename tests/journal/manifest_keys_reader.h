// Test helper: reads the six journal keys of a test manifest, standing in for the catalog's
// manifest reader. Missing keys take their defaults; null is absent.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "journal/commit_log_state.h"
#include "json/json_reader.h"

namespace zq::testing {

inline Result<ManifestKeys> read_test_keys(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  JsonResult<JsonDocument> doc = parse_json(text);
  if (!doc) return fail(doc.error().to_db_error());
  const JsonNode root = doc->root();
  if (!root.is_object())
    return fail(DbError::manifest("invalid type, expected struct ManifestMeta"));
  ManifestKeys keys;
  if (auto v = root.find("format_version"))
    keys.format_version = static_cast<uint16_t>(*v->as_u64());
  if (auto v = root.find("commit_sequence"); v && !v->is_null())
    keys.commit_sequence = *v->as_u64();
  if (auto v = root.find("logged_workspace"); v && !v->is_null())
    keys.logged_workspace = v->as_bool();
  if (auto v = root.find("clock")) keys.clock = *v->as_u64();
  if (auto v = root.find("page_count")) keys.page_count = *v->as_u64();
  if (auto v = root.find("cas_hashes")) {
    for (size_t i = 0; i < v->size(); ++i) keys.cas_hashes.emplace_back(v->at(i).as_string());
  }
  return keys;
}

}  // namespace zq::testing
