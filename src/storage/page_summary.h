// PageSummary: the per-page figures of the storage status report (next link, used, free,
// columnar or not, bytes a columnar page saves against its source row page), computed from a
// stored page buffer of either type. Reads only; every stored field is range-checked first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"

namespace zq {

struct PageSummary {
  std::optional<uint64_t> next;
  uint64_t used = 0;
  uint64_t free = 0;
  bool columnar = false;
  uint64_t saved = 0;
  bool operator==(const PageSummary&) const = default;
};

// BufferTooSmall {28, len} for 8 bytes or fewer; a row page must pass its header check, a
// columnar page must decode whole; any other type byte is InvalidPageType.
Result<PageSummary> summarize_page(std::span<const uint8_t> buffer);

}  // namespace zq
