/*
 * Holds NodeArena's chunk bookkeeping. Moves hand over the chunk list and both bump pointers and
 * leave the source empty. release gives each chunk back the way it was obtained.
 * allocate_in_new_chunk starts a fresh chunk whenever the inline bump in allocate does not fit.
 */
#include "storage/node_arena.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/huge_pages.h"

namespace zq {
namespace {

constexpr size_t kFirstChunkBytes = size_t{4} << 10;
constexpr size_t kLargestHeapChunkBytes = size_t{1} << 20;

}  // namespace

NodeArena::NodeArena(NodeArena&& other) noexcept
    : chunks_(std::exchange(other.chunks_, {})),
      next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {}

NodeArena& NodeArena::operator=(NodeArena&& other) noexcept {
  if (this != &other) {
    // Frees this arena's own chunks before taking the other's, so they are not lost.
    release();
    chunks_ = std::exchange(other.chunks_, {});
    next_ = std::exchange(other.next_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
  }
  return *this;
}

NodeArena::~NodeArena() {
  release();
}

void NodeArena::release() noexcept {
  for (const Chunk& chunk : chunks_) {
    if (chunk.region) {
      unmap_huge_region(chunk.base);
    } else {
      ::operator delete(chunk.base);
    }
  }
  chunks_.clear();
  next_ = end_ = nullptr;
}

void* NodeArena::allocate_in_new_chunk(size_t bytes) {
  // The chunk list makes room first, so a failure below leaks nothing.
  chunks_.reserve(chunks_.size() + 1);
  const size_t previous = chunks_.empty() ? 0 : chunks_.back().bytes;
  // Each chunk doubles the previous one, starting at 4 KiB, but is never smaller than the request.
  // After a 4096-byte chunk, a 100-byte request gets 8192 bytes.
  const size_t wanted = std::max(previous == 0 ? kFirstChunkBytes : 2 * previous, bytes);
  Chunk chunk{};
  // Once the size passes 1 MiB, a chunk is a whole huge-page region as long as the request fits in
  // one; a larger request still comes from the heap.
  if (wanted > kLargestHeapChunkBytes && bytes <= kHugeRegionBytes) {
    chunk = Chunk{static_cast<std::byte*>(map_huge_region()), kHugeRegionBytes, true};
    if (chunk.base == nullptr) throw std::bad_alloc();
  } else {
    // Operator new returns memory aligned for any fundamental type.
    chunk = Chunk{static_cast<std::byte*>(::operator new(wanted)), wanted, false};
  }
  chunks_.push_back(chunk);
  // The request takes the start of the new chunk, and whatever was left of the previous chunk goes
  // unused.
  next_ = chunk.base + bytes;
  end_ = chunk.base + chunk.bytes;
  return chunk.base;
}

}  // namespace zq
