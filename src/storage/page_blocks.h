// PageBlocks: a growing run of 4096-byte page buffers addressed by index, each zero-filled when
// added, none ever moved once added. The page lists of the memory store and the page cache live
// here.
//
// The first kSmallPages buffers come from the heap in blocks of kSmallBlockPages (a small
// database stays small); later ones in blocks of one huge-page region (2 MiB, 512 pages), so a
// large one takes one page fault per 512 pages it first touches. Owns its blocks; move-only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/page.h"

namespace zq {

class PageBlocks {
 public:
  static constexpr uint64_t kSmallBlockPages = 64;
  static constexpr uint64_t kSmallPages = 512;
  static constexpr uint64_t kLargeBlockPages = 512;

  uint64_t size() const { return size_; }

  // REQUIRES: i < size().
  Page& operator[](uint64_t i) {
    if (i < kSmallPages) return small_[i / kSmallBlockPages][i % kSmallBlockPages];
    i -= kSmallPages;
    return large_[i / kLargeBlockPages][i % kLargeBlockPages];
  }
  const Page& operator[](uint64_t i) const { return const_cast<PageBlocks&>(*this)[i]; }

  // Adds one zero-filled buffer at the end and returns its index (the size before). Throws
  // std::bad_alloc when no memory can be had.
  uint64_t append();

 private:
  struct HeapFree {
    void operator()(Page* block) const noexcept;
  };
  struct RegionFree {
    void operator()(Page* block) const noexcept;
  };

  std::vector<std::unique_ptr<Page[], HeapFree>> small_;
  std::vector<std::unique_ptr<Page[], RegionFree>> large_;
  uint64_t size_ = 0;
};

}  // namespace zq
