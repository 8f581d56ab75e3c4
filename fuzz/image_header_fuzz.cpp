// Fuzzes the single-file image header and region checks: the header check reads only the
// first 24 bytes, and an accepted index region always lies inside the image. The last 16 bytes
// of the input (when present) serve as a manifest's index_region.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/endian.h"
#include "db/image/image_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  const bool monolith_ok = static_cast<bool>(zq::check_monolith_header(image));
  auto header = zq::check_file_header(image);
  if (!header) {
    if (monolith_ok) __builtin_trap();
    return 0;
  }
  const bool offsets_ok = static_cast<bool>(zq::check_image_offsets(*header, size));
  if (monolith_ok != offsets_ok) __builtin_trap();
  std::optional<zq::IndexRegion> region;
  if (size >= zq::kImageHeaderSize + 16 && (data[6] & 1)) {
    region = zq::IndexRegion{zq::load_u64(data + size - 16), zq::load_u64(data + size - 8)};
  }
  (void)zq::check_header_version(header->format_version, data[7]);
  const uint64_t m = header->manifest_offset;
  const uint64_t p = header->pages_end;
  auto pool_end = zq::check_pool_bounds(region, p, m);
  if (pool_end && (*pool_end < p || *pool_end > m)) __builtin_trap();
  auto slice = zq::check_index_region(image, region, p, m);
  if (slice && !slice->empty() &&
      (slice->data() < data || slice->data() + slice->size() > data + size)) {
    __builtin_trap();
  }
  if (offsets_ok && (p > m || m > size)) __builtin_trap();
  return 0;
}
