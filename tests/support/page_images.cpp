/*
 * Lays out a single-file image in order: encoded header, pages, blob pool, manifest text. The
 * header's offsets are derived from the sizes of the parts.
 */
#include "support/page_images.h"

#include "db/image/image_layout.h"

namespace zq::testing {

std::vector<uint8_t> build_image(const std::vector<Page>& pages, const std::vector<uint8_t>& pool,
                                 const std::string& manifest) {
  // Example: 2 pages and a 10-byte pool put pages_end at kImageHeaderSize + 2 * kPageSize, and the
  // manifest 10 bytes after that.
  const uint64_t pages_end = kImageHeaderSize + pages.size() * kPageSize;
  FileHeader header;
  header.format_version = 1;
  header.pages_end = pages_end;
  header.manifest_offset = pages_end + pool.size();
  const auto head = encode_file_header(header);
  std::vector<uint8_t> image(head.begin(), head.end());
  for (const Page& page : pages) image.insert(image.end(), page.begin(), page.end());
  image.insert(image.end(), pool.begin(), pool.end());
  image.insert(image.end(), manifest.begin(), manifest.end());
  return image;
}

}  // namespace zq::testing
