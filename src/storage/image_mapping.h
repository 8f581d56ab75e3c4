// ImageMapping: the read-only mapping of the private copy of a single-file image, together with
// the open handle of that copy.
//
// Shared (std::shared_ptr<const ImageMapping>, an atomic count) by the `Production` page store
// and by every blob-store entry that lies in the image's blob pool; the copy goes away when the
// last share is released (the system removes the unnamed file when its last handle closes, also
// after a crash). Its bytes are never written.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file.h"
#include "platform/mmap.h"

namespace zq {

class ImageMapping {
 public:
  ImageMapping(File copy, ReadOnlyMapping mapping)
      : copy_(std::move(copy)), mapping_(std::move(mapping)) {}
  ImageMapping(const ImageMapping&) = delete;
  ImageMapping& operator=(const ImageMapping&) = delete;

  std::span<const uint8_t> bytes() const { return mapping_.bytes(); }
  uint64_t size() const { return mapping_.size(); }

 private:
  File copy_;  // declared first: closed after the mapping is gone
  ReadOnlyMapping mapping_;
};

}  // namespace zq
