// The single-file image (.zqdb) layout and the checks every reader of an image applies before
// it trusts an offset: the header, the pool bounds, the index region and the version match.
//
// Layout (little-endian; M manifest offset, P end of pages, R index region start, L its length):
//   | offset | width  | content                                                       |
//   |      0 |      4 | magic "ZQDB", compared as one u32                             |
//   |      4 |      2 | format version, 1..8                                          |
//   |      6 |      2 | reserved: written 0, never read                               |
//   |      8 |      8 | M: file offset of the manifest JSON                           |
//   |     16 |      8 | P: end of the pages = start of the blob pool                  |
//   |     24 | P - 24 | pages, page i at 24 + 4096 i                                  |
//   |      P |  R - P | blob pool (entries back to back, located by the manifest)    |
//   |      R |      L | index region (column-index encodings, located by the manifest)|
//   |      M | to end | manifest JSON                                                 |
// R is the manifest's index_region offset when present, else M (and L = 0).
//
// Owns nothing. Reads only the bytes it is handed, never past them; every failure is a DbError.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "db/catalog/manifest.h"

namespace zq {

inline constexpr size_t kImageHeaderSize = 24;
inline constexpr uint32_t kImageMagic = 0x4244515A;  // "ZQDB" read as a little-endian u32
inline constexpr uint16_t kMaxImageFormatVersion = 8;

struct FileHeader {
  uint32_t magic = kImageMagic;
  uint16_t format_version = 0;
  uint16_t reserved = 0;
  uint64_t manifest_offset = 0;  // M
  uint64_t pages_end = 0;        // P
  bool operator==(const FileHeader&) const = default;
};

std::array<uint8_t, kImageHeaderSize> encode_file_header(const FileHeader& header);

// Reads the first 24 bytes: BufferTooSmall {24, len}; SignatureMismatch {"ZQDB", the four bytes
// read}; Corruption "unsupported .zqdb format version {}; this build reads up to 8". The u16 at
// offset 6 is not examined.
Result<FileHeader> check_file_header(std::span<const uint8_t> image);

// The read-only open's offset rule: Corruption "monolith offsets are inconsistent" unless
// P >= 24, P = 24 (mod 4096) and P <= M <= image length.
Status check_image_offsets(const FileHeader& header, uint64_t image_length);

// The read-only open's checks before the manifest is read, in order: Corruption "monolith
// smaller than file header" under 24 bytes, check_file_header, check_image_offsets.
Result<FileHeader> check_monolith_header(std::span<const uint8_t> image);

// The pool end R: the index region's offset, else M; Corruption "CAS pool / index region bounds
// are inconsistent" unless P <= R <= M.
Result<uint64_t> check_pool_bounds(const std::optional<IndexRegion>& index_region,
                                   uint64_t pages_end, uint64_t manifest_offset);

// The bytes of the index region (empty without one): Corruption "index region overlaps the CAS
// pool" for an offset below P, "index region out of bounds" when offset + len overflows or
// passes the image length or M. The span borrows from `image`.
Result<std::span<const uint8_t>> check_index_region(std::span<const uint8_t> image,
                                                    const std::optional<IndexRegion>& index_region,
                                                    uint64_t pages_end, uint64_t manifest_offset);

// Corruption "file header format version {} does not match manifest version {}".
Status check_header_version(uint16_t header_version, uint64_t manifest_version);

}  // namespace zq
