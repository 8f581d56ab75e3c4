// What the page journal and the commit log know of the catalog's manifest: its file name, the
// highest format version this build reads, and ManifestMeta, a read-only view of six of its keys.
//
// The full manifest record and its writer belong to the catalog above; this view reads the same
// text and skips every other key, so the journal never depends on the catalog.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json_error.h"

namespace zq {

inline constexpr char kManifestFileName[] = "zq_manifest.json";
inline constexpr uint16_t kMaxFormatVersion = 8;

// Six keys of the manifest, every other key skipped. Array form in this declaration order.
struct ManifestMeta {
  uint16_t format_version = 0;
  std::optional<uint64_t> commit_sequence;
  std::optional<bool> logged_workspace;
  uint64_t clock = 0;
  uint64_t page_count = 0;
  std::vector<std::string> cas_hashes;
  bool operator==(const ManifestMeta&) const = default;
};

JsonResult<ManifestMeta> read_manifest_meta_json(std::string_view text);

// read_manifest_meta_json with its failure as a Manifest error ("manifest error: {} at line {}
// column {}").
Result<ManifestMeta> parse_manifest_meta(std::span<const uint8_t> bytes);

}  // namespace zq
