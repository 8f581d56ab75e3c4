/*
 * Implements ReadOnlyMapping. map_whole reads the file's size and maps that many bytes read-only
 * and shared. Moves hand over the pointer and size and leave the source empty, so each region is
 * unmapped by one object.
 */
#include "platform/mmap.h"

#include <sys/mman.h>

#include <utility>

#include "platform/os_call.h"

namespace zq {

ReadOnlyMapping::~ReadOnlyMapping() {
  unmap();
}

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void ReadOnlyMapping::unmap() {
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Result<ReadOnlyMapping> ReadOnlyMapping::map_whole(const File& file) {
  ZQ_ASSIGN_OR_RETURN(uint64_t length, file.size());
  if (length == 0) return ReadOnlyMapping();
  // A length beyond size_t, possible only where size_t is narrower than 64 bits, is refused as
  // EFBIG instead of being cut short by the cast.
  if (length > SIZE_MAX) return fail(DbError::io_os(EFBIG));
  void* p =
      ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, file.descriptor(), 0);
  if (p == MAP_FAILED) return platform_detail::fail_errno();
  return ReadOnlyMapping(static_cast<const uint8_t*>(p), static_cast<size_t>(length));
}

}  // namespace zq
