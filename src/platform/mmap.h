// ReadOnlyMapping: a read-only view of a whole open file (mmap PROT_READ, MAP_SHARED), unmapped
// when the object goes.
//
// The mapping keeps the file's bytes reachable after its descriptor is closed or its name is
// removed. It never writes. A zero-length file gives an empty view without calling mmap.
// REQUIRES: nobody shortens the file while it is mapped (reading past its new end would fault);
// the engine maps only its private temporary copies, which nobody else can reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "platform/file.h"

namespace zq {

class ReadOnlyMapping {
 public:
  ReadOnlyMapping() = default;
  ~ReadOnlyMapping();
  ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

  // Maps the file's whole current length.
  static Result<ReadOnlyMapping> map_whole(const File& file);

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }

 private:
  ReadOnlyMapping(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void unmap();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zq
