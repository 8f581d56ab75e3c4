/*
 * Encodes and validates the 24-byte image header and checks the offsets that follow it. Each
 * checker reads only the span it is given and reports failures as DbError. A reader first
 * validates the header, then the offsets against the image length, then the pool and index-region
 * bounds, and finally the header and manifest versions.
 */
#include "db/image/image_layout.h"

#include <string>

#include "base/endian.h"
#include "storage/page.h"

namespace zq {
namespace {

// Produces the four magic bytes in file order, which the SignatureMismatch error reports for the
// expected and the found value.
std::array<uint8_t, 4> magic_bytes(uint32_t magic) {
  std::array<uint8_t, 4> out;
  store_u32(out.data(), magic);
  return out;
}

}  // namespace

std::array<uint8_t, kImageHeaderSize> encode_file_header(const FileHeader& header) {
  // Zero-initialised, so any byte not stored explicitly is written as 0.
  std::array<uint8_t, kImageHeaderSize> out{};
  store_u32(out.data(), header.magic);
  store_u16(out.data() + 4, header.format_version);
  store_u16(out.data() + 6, header.reserved);
  store_u64(out.data() + 8, header.manifest_offset);
  store_u64(out.data() + 16, header.pages_end);
  return out;
}

Result<FileHeader> check_file_header(std::span<const uint8_t> image) {
  // The length is checked before any load, which keeps the reads at offsets 0 through 23 inside
  // the span.
  if (image.size() < kImageHeaderSize) {
    return fail(DbError::buffer_too_small(kImageHeaderSize, image.size()));
  }
  FileHeader header;
  header.magic = load_u32(image.data());
  if (header.magic != kImageMagic) {
    return fail(DbError::signature_mismatch(magic_bytes(kImageMagic), magic_bytes(header.magic)));
  }
  header.format_version = load_u16(image.data() + 4);
  header.reserved = load_u16(image.data() + 6);
  header.manifest_offset = load_u64(image.data() + 8);
  header.pages_end = load_u64(image.data() + 16);
  // Version 0 is refused, as is anything above 8.
  if (header.format_version < 1 || header.format_version > kMaxImageFormatVersion) {
    return fail(DbError::corruption(
        "unsupported .zqdb format version " + std::to_string(header.format_version) +
        "; this build reads up to " + std::to_string(kMaxImageFormatVersion)));
  }
  return header;
}

Status check_image_offsets(const FileHeader& header, uint64_t image_length) {
  const uint64_t p = header.pages_end;
  const uint64_t m = header.manifest_offset;
  // Because the conditions short-circuit, p - 24 is evaluated only once p >= 24. P = 24 + 4096 * k
  // passes the modulo check; P = 100 fails it.
  if (p < kImageHeaderSize || (p - kImageHeaderSize) % kPageSize != 0 || p > m ||
      m > image_length) {
    return fail(DbError::corruption("monolith offsets are inconsistent"));
  }
  return ok();
}

Result<FileHeader> check_monolith_header(std::span<const uint8_t> image) {
  // This size check runs first so that a short monolith gets this message instead of
  // BufferTooSmall.
  if (image.size() < kImageHeaderSize) {
    return fail(DbError::corruption("monolith smaller than file header"));
  }
  ZQ_ASSIGN_OR_RETURN(const FileHeader header, check_file_header(image));
  ZQ_TRY(check_image_offsets(header, image.size()));
  return header;
}

Result<uint64_t> check_pool_bounds(const std::optional<IndexRegion>& index_region,
                                   uint64_t pages_end, uint64_t manifest_offset) {
  // With P = 8216 and M = 9000, a region at 8500 gives R = 8500, and no region gives R = 9000.
  const uint64_t r = index_region ? index_region->offset : manifest_offset;
  if (r < pages_end || r > manifest_offset) {
    return fail(DbError::corruption("CAS pool / index region bounds are inconsistent"));
  }
  return r;
}

Result<std::span<const uint8_t>> check_index_region(std::span<const uint8_t> image,
                                                    const std::optional<IndexRegion>& index_region,
                                                    uint64_t pages_end, uint64_t manifest_offset) {
  if (!index_region) return std::span<const uint8_t>{};
  const uint64_t offset = index_region->offset;
  const uint64_t len = index_region->len;
  if (offset < pages_end) return fail(DbError::corruption("index region overlaps the CAS pool"));
  // The overflow test comes first, so offset + len is computed only when it cannot wrap.
  if (len > UINT64_MAX - offset || offset + len > image.size() || offset + len > manifest_offset) {
    return fail(DbError::corruption("index region out of bounds"));
  }
  return image.subspan(offset, len);
}

Status check_header_version(uint16_t header_version, uint64_t manifest_version) {
  if (header_version != manifest_version) {
    return fail(DbError::corruption("file header format version " + std::to_string(header_version) +
                                    " does not match manifest version " +
                                    std::to_string(manifest_version)));
  }
  return ok();
}

}  // namespace zq
