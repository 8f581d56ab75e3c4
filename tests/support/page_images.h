// Test helpers for page stores and the page cache: recognisable page images and hand-built
// single-file images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/endian.h"
#include "storage/page.h"

namespace zq::testing {

// A page whose id field holds `id` and whose body bytes (from 28 on) all hold `fill`; the
// checksum field is 0.
inline Page page_image(uint64_t id, uint8_t fill) {
  Page page;
  page.fill(fill);
  store_u64(page.data(), id);
  page[kPageTypeOffset] = kRowPageType;
  store_u32(page.data() + kChecksumOffset, 0);
  return page;
}

// The body fill byte of a page made by page_image.
inline uint8_t fill_of(const Page& page) {
  return page[100];
}

// A single-file image: the 24-byte header (format version 1), `pages`, `pool` as the blob pool,
// then `manifest` as the manifest text.
std::vector<uint8_t> build_image(const std::vector<Page>& pages, const std::vector<uint8_t>& pool,
                                 const std::string& manifest);

}  // namespace zq::testing
