#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zq {

void* map_huge_region() noexcept {
  // Twice the unit is reserved so that an aligned unit lies inside; the rest is given back.
  const size_t reserved = 2 * kHugeRegionBytes;
  void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugeRegionBytes - 1) & ~(uintptr_t{kHugeRegionBytes} - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = start + reserved;
  if (end > aligned + kHugeRegionBytes) {
    ::munmap(reinterpret_cast<void*>(aligned + kHugeRegionBytes), end - aligned - kHugeRegionBytes);
  }
  void* region = reinterpret_cast<void*>(aligned);
  // Only advice: a kernel without transparent huge pages refuses it and the memory still works.
  ::madvise(region, kHugeRegionBytes, MADV_HUGEPAGE);
  return region;
}

void unmap_huge_region(void* region) noexcept {
  if (region != nullptr) ::munmap(region, kHugeRegionBytes);
}

}  // namespace zq
