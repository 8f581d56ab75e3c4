// Scratch spans: large buffers of anonymous memory, whole multiples of 2 MiB aligned to 2 MiB
// and advised for transparent huge pages, which are kept for reuse once given back. A statement
// that builds tens of megabytes (a joined result text, the rows it is built from) takes them
// from here, so the next statement writes into memory that is already mapped instead of taking
// a first-touch page fault per 4 KiB again.
//
// Given-back spans are kept up to kKeptScratchBytes in all (the largest are unmapped first when
// more would be kept), their memory marked free for the system to take back when it runs short
// (MADV_FREE); until it does, reusing a span costs no page fault. The contents of a span taken
// are unspecified. A span can also be lent out of the library as a result text: the caller
// holds its address only, and give_back_lent_span finds it again by that address. All functions
// are safe to call from any thread.
#pragma once

#include <cstddef>
#include <utility>

namespace zq {

inline constexpr size_t kKeptScratchBytes = size_t{256} << 20;

class ScratchSpan {
 public:
  ScratchSpan() = default;
  // A span of at least `bytes` bytes (rounded up to whole 2 MiB units), a kept one when one is
  // large enough. Throws std::bad_alloc when the system has no memory to give.
  explicit ScratchSpan(size_t bytes);
  ~ScratchSpan() { reset(); }
  ScratchSpan(ScratchSpan&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ScratchSpan& operator=(ScratchSpan&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ScratchSpan(const ScratchSpan&) = delete;
  ScratchSpan& operator=(const ScratchSpan&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

  // Gives the span back to be kept; the object is empty afterwards.
  void reset() noexcept;
  // Lends the span out: the object is empty and the returned address stays valid until
  // give_back_lent_span(address).
  char* lend() noexcept;

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Takes back a span ScratchSpan::lend handed out, by its address; false (nothing done) for any
// other address.
bool give_back_lent_span(const void* address) noexcept;

}  // namespace zq
