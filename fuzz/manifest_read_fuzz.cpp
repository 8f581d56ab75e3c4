// Fuzzes the manifest reader: any text either fails with a positioned reader error or reads into
// records that the writer turns into a text that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/catalog/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zq::read_manifest_meta_json(text);
  auto manifest = zq::read_manifest_json(text);
  if (!manifest) return 0;
  const std::string written = zq::serialize_manifest(*manifest);
  auto again = zq::read_manifest_json(written);
  if (!again || zq::serialize_manifest(*again) != written) __builtin_trap();
  return 0;
}
