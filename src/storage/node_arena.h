// NodeArena: memory for the nodes of one tree that only grows, handed out by bumping a pointer
// through chunks and given back all at once when the arena goes.
//
// Chunks double from 4 KiB to 1 MiB on the heap; past that each chunk is one huge-page region
// (2 MiB), so a large index takes one page fault per 2 MiB of nodes instead of one per 4 KiB,
// while a small one stays small. The arena runs no destructors: its owner destroys the objects
// it placed before the arena goes. Move-only; a moved-from arena is empty and usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq {

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(NodeArena&& other) noexcept;
  NodeArena& operator=(NodeArena&& other) noexcept;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena();

  // Room for `bytes` at an address aligned to `align`, valid until the arena goes. Throws
  // std::bad_alloc when no memory can be had.
  // REQUIRES: align is a power of two no greater than alignof(std::max_align_t).
  void* allocate(size_t bytes, size_t align) {
    const auto at = (reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(uintptr_t{align} - 1);
    if (next_ != nullptr && at + bytes <= reinterpret_cast<uintptr_t>(end_)) {
      next_ = reinterpret_cast<std::byte*>(at + bytes);
      return reinterpret_cast<void*>(at);
    }
    return allocate_in_new_chunk(bytes);
  }

 private:
  struct Chunk {
    std::byte* base;
    size_t bytes;
    bool region;  // a huge-page region, else heap memory
  };

  void* allocate_in_new_chunk(size_t bytes);
  void release() noexcept;

  std::vector<Chunk> chunks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
};

}  // namespace zq
