#include "db/image/mapped_image.h"

#include <array>
#include <vector>

#include "db/image/image_layout.h"
#include "platform/fs.h"
#include "platform/mmap.h"
#include "platform/temp.h"

namespace zq {

namespace {

constexpr size_t kCopyStep = size_t{1} << 20;

// Copies the whole of `from` into `to`; returns the number of bytes copied.
Result<uint64_t> copy_contents(const File& from, File& to) {
  std::vector<uint8_t> buffer(kCopyStep);
  uint64_t offset = 0;
  for (;;) {
    ZQ_ASSIGN_OR_RETURN(size_t n, from.read_at(offset, buffer));
    if (n == 0) return offset;
    ZQ_TRY(to.write_at(offset, std::span<const uint8_t>(buffer.data(), n)));
    offset += n;
  }
}

}  // namespace

Result<MappedImage> open_mapped_image(const std::filesystem::path& path) {
  // The image path is the caller's, not part of a workspace: resolve a link of theirs, then open
  // the resolved file without following anything further.
  ZQ_ASSIGN_OR_RETURN(std::filesystem::path resolved, canonical_path(path));
  ZQ_ASSIGN_OR_RETURN(File image, File::open_read(resolved));
  ZQ_ASSIGN_OR_RETURN(uint64_t length, image.size());
  if (length < kImageHeaderSize) {
    return fail(DbError::corruption("monolith smaller than file header"));
  }
  // The header and its offsets are judged against the file's length before anything is copied,
  // so a large file that is no image is refused after reading 24 bytes. The copy is checked
  // again below: it is what every later read trusts.
  {
    std::array<uint8_t, kImageHeaderSize> header_bytes{};
    ZQ_ASSIGN_OR_RETURN(size_t n, image.read_at(0, header_bytes));
    if (n != header_bytes.size()) {
      return fail(DbError::corruption("monolith changed length while it was being opened"));
    }
    ZQ_ASSIGN_OR_RETURN(const FileHeader header, check_file_header(header_bytes));
    ZQ_TRY(check_image_offsets(header, length));
  }
  ZQ_ASSIGN_OR_RETURN(File copy, create_private_temp());
  ZQ_ASSIGN_OR_RETURN(uint64_t copied, copy_contents(image, copy));
  image.close();
  if (copied != length) {
    return fail(DbError::corruption("monolith changed length while it was being opened"));
  }
  ZQ_ASSIGN_OR_RETURN(ReadOnlyMapping mapping, ReadOnlyMapping::map_whole(copy));
  auto shared = std::make_shared<const ImageMapping>(std::move(copy), std::move(mapping));
  ZQ_ASSIGN_OR_RETURN(FileHeader header, check_monolith_header(shared->bytes()));
  return MappedImage{std::move(shared), header.pages_end, header.manifest_offset,
                     header.format_version};
}

}  // namespace zq
