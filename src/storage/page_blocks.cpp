/*
 * Grows PageBlocks one index at a time and allocates only when the new index is the first of a
 * block. Every 64th index below 512 gets a calloc'd heap block of 64 pages. Every 512th index from
 * 512 on gets a fresh huge-page region.
 */
#include "storage/page_blocks.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "platform/huge_pages.h"

namespace zq {

static_assert(PageBlocks::kLargeBlockPages * kPageSize == kHugeRegionBytes,
              "a large block is one huge-page region");
static_assert(PageBlocks::kSmallPages % PageBlocks::kSmallBlockPages == 0,
              "the small blocks end where the large ones begin");

void PageBlocks::HeapFree::operator()(Page* block) const noexcept {
  std::free(block);
}

void PageBlocks::RegionFree::operator()(Page* block) const noexcept {
  unmap_huge_region(block);
}

uint64_t PageBlocks::append() {
  if (size_ < kSmallPages) {
    if (size_ % kSmallBlockPages == 0) {
      // calloc: a fresh block from the system arrives zeroed, so nothing is written twice.
      std::unique_ptr<Page[], HeapFree> block(
          static_cast<Page*>(std::calloc(kSmallBlockPages, sizeof(Page))));
      if (!block) throw std::bad_alloc();
      small_.push_back(std::move(block));
    }
  } else if ((size_ - kSmallPages) % kLargeBlockPages == 0) {
    std::unique_ptr<Page[], RegionFree> block(static_cast<Page*>(map_huge_region()));
    if (!block) throw std::bad_alloc();
    large_.push_back(std::move(block));
  }
  // The size grows only after any allocation has succeeded, so a throw leaves the count unchanged.
  return size_++;
}

}  // namespace zq
