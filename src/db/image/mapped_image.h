// open_mapped_image: the read-only open of a single-file image. The file is copied into a
// private temporary file (unnamed, removed by the system when its last handle closes), the copy
// is mapped read-only, and the header and its offsets are checked, first on the file before the
// copy (so a large non-image costs one small read) and again on the copy.
//
// Every later read of the database reads the private copy, so the image file may be replaced
// or deleted while the database is open, and a change after the copy is never seen. Owns
// nothing beyond what it returns; a failed open leaves nothing behind. Never writes the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "storage/image_mapping.h"

namespace zq {

struct MappedImage {
  std::shared_ptr<const ImageMapping> mapping;  // the private copy, mapped read-only
  uint64_t pages_end = 0;                       // P
  uint64_t manifest_offset = 0;                 // M
  uint16_t format_version = 0;
};

// Failures, in order: Io (open, metadata); Corruption "monolith smaller than file header"
// (under 24 bytes); the header's own errors (BufferTooSmall, SignatureMismatch, unsupported
// version); Corruption "monolith offsets are inconsistent" unless P >= 24, P = 24 (mod 4096) and
// P <= M <= length. These are judged on the file's first 24 bytes and its length before anything
// is copied. Then Io (copy, mapping); Corruption "monolith changed length while it was being
// opened"; and the same header checks again on the private copy.
// `path` is the caller's own: a link there is followed.
Result<MappedImage> open_mapped_image(const std::filesystem::path& path);

}  // namespace zq
