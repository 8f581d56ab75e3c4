#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zq {

void* map_huge_units(size_t bytes) noexcept {
  // One unit more is reserved so that an aligned run lies inside; the rest is given back.
  if (bytes > SIZE_MAX - kHugeRegionBytes) return nullptr;
  const size_t reserved = bytes + kHugeRegionBytes;
  void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugeRegionBytes - 1) & ~(uintptr_t{kHugeRegionBytes} - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = start + reserved;
  if (end > aligned + bytes)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  void* region = reinterpret_cast<void*>(aligned);
  // Only advice: a kernel without transparent huge pages refuses it and the memory still works.
  ::madvise(region, bytes, MADV_HUGEPAGE);
  return region;
}

void unmap_huge_units(void* region, size_t bytes) noexcept {
  ::munmap(region, bytes);
}

}  // namespace zq
