// Huge-page regions: anonymous, zero-filled memory in units of 2 MiB, aligned to 2 MiB, which
// the kernel is asked to back with transparent huge pages. A store that grows by megabytes (the
// pages of a memory database, the page cache's buffers, column index nodes) then takes one page
// fault per 2 MiB it first touches instead of one per 4 KiB. Where huge pages are off or refused
// the region is plain anonymous memory and behaves the same, only with more faults.
#pragma once

#include <cstddef>

namespace zq {

inline constexpr size_t kHugeRegionBytes = size_t{2} << 20;

// A new region of `bytes` (a whole number of units), or nullptr when the system has no memory
// to give.
void* map_huge_units(size_t bytes) noexcept;
// Returns a region map_huge_units handed out, with the size it was asked for.
void unmap_huge_units(void* region, size_t bytes) noexcept;

// One unit: map_huge_units(kHugeRegionBytes) and its return.
inline void* map_huge_region() noexcept { return map_huge_units(kHugeRegionBytes); }
inline void unmap_huge_region(void* region) noexcept {
  if (region != nullptr) unmap_huge_units(region, kHugeRegionBytes);
}

}  // namespace zq
