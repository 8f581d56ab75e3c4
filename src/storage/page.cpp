/*
 * Implements the page checksum rules. Hashing skips the four checksum bytes, verification accepts
 * unstamped pages, and the comparison helper ignores the same field.
 */
#include "storage/page.h"

#include <algorithm>
#include <string>

#include "base/endian.h"
#include "base/hash.h"
#include "base/hex_text.h"

namespace zq {

uint32_t compute_page_checksum(PageView page) {
  Blake3Hasher hasher;
  hasher.update(page.first(kChecksumOffset));
  // Hashing the ranges on either side of the field means that writing the result into the page
  // does not change what the next check computes.
  hasher.update(page.subspan(kChecksumOffset + 4));
  const Digest digest = hasher.finalize();
  const uint32_t value = load_u32(digest.data());
  return value == 0 ? 1 : value;
}

Status verify_page_checksum(uint64_t page_id, PageView page) {
  const uint32_t stored = load_u32(page.data() + kChecksumOffset);
  if (stored == 0) return ok();
  const uint32_t computed = compute_page_checksum(page);
  if (stored == computed) return ok();
  return fail(DbError::corruption("page " + std::to_string(page_id) +
                                  " checksum mismatch (stored " + hex_u32_prefixed(stored) +
                                  ", computed " + hex_u32_prefixed(computed) + ")"));
}

void stamp_page_checksum(PageSpan page) {
  store_u32(page.data() + kChecksumOffset, compute_page_checksum(page));
}

bool same_outside_checksum(PageView a, PageView b) {
  constexpr size_t kAfter = kChecksumOffset + 4;
  // Compares bytes 0..23 and then 28 to the end, so pages that differ only in their stamp compare
  // equal.
  return std::equal(a.begin(), a.begin() + kChecksumOffset, b.begin()) &&
         std::equal(a.begin() + kAfter, a.end(), b.begin() + kAfter);
}

}  // namespace zq
