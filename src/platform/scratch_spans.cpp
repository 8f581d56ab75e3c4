#include "platform/scratch_spans.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/huge_pages.h"

namespace zq {
namespace {

struct Span {
  char* data;
  size_t size;
};

// The kept spans and the lent ones, under one lock.
struct SpanShelf {
  std::mutex lock;
  std::vector<Span> kept;
  size_t kept_bytes = 0;
  std::vector<Span> lent;
  std::atomic<size_t> lent_count{0};
};

SpanShelf& shelf() {
  // Never destroyed: a result text may be given back while the process ends.
  static SpanShelf* const instance = new SpanShelf;
  return *instance;
}

size_t whole_units(size_t bytes) {
  const size_t units = (std::max<size_t>(bytes, 1) + kHugeRegionBytes - 1) / kHugeRegionBytes;
  if (units > SIZE_MAX / kHugeRegionBytes - 1) throw std::bad_alloc();
  return units * kHugeRegionBytes;
}

// A new span of `size` bytes (whole units) aligned to a unit.
char* map_span(size_t size) {
  void* p = map_huge_units(size);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void unmap_span(const Span& span) noexcept {
  unmap_huge_units(span.data, span.size);
}

// Keeps `span`, unmapping the largest kept spans while more than the limit would be kept. Its
// memory is marked free to take back: the system reclaims it only when short of memory, and
// otherwise the next use finds it mapped as it was.
void keep_span(SpanShelf& s, Span span) {
  ::madvise(span.data, span.size, MADV_FREE);
  std::vector<Span> unmap;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.kept.push_back(span);
    s.kept_bytes += span.size;
    while (s.kept_bytes > kKeptScratchBytes && !s.kept.empty()) {
      const auto largest =
          std::max_element(s.kept.begin(), s.kept.end(),
                           [](const Span& a, const Span& b) { return a.size < b.size; });
      s.kept_bytes -= largest->size;
      unmap.push_back(*largest);
      s.kept.erase(largest);
    }
  }
  for (const Span& old : unmap) unmap_span(old);
}

}  // namespace

ScratchSpan::ScratchSpan(size_t bytes) {
  const size_t size = whole_units(bytes);
  SpanShelf& s = shelf();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // The smallest kept span that is large enough.
    auto best = s.kept.end();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it) {
      if (it->size >= size && (best == s.kept.end() || it->size < best->size)) best = it;
    }
    if (best != s.kept.end()) {
      data_ = best->data;
      size_ = best->size;
      s.kept_bytes -= best->size;
      s.kept.erase(best);
      return;
    }
  }
  data_ = map_span(size);
  size_ = size;
}

void ScratchSpan::reset() noexcept {
  if (data_ == nullptr) return;
  const Span span{data_, size_};
  data_ = nullptr;
  size_ = 0;
  try {
    keep_span(shelf(), span);
  } catch (...) {
    unmap_span(span);  // no room to note it: the memory goes back to the system
  }
}

char* ScratchSpan::lend() noexcept {
  if (data_ == nullptr) return nullptr;
  SpanShelf& s = shelf();
  const Span span{data_, size_};
  try {
    std::lock_guard<std::mutex> guard(s.lock);
    s.lent.push_back(span);
    s.lent_count.fetch_add(1, std::memory_order_release);
  } catch (...) {
    return nullptr;  // the span stays owned here and is given back by the destructor
  }
  data_ = nullptr;
  size_ = 0;
  return span.data;
}

bool give_back_lent_span(const void* address) noexcept {
  if (address == nullptr) return false;
  SpanShelf& s = shelf();
  // The usual case, no span lent out: nothing to look up, no lock.
  if (s.lent_count.load(std::memory_order_acquire) == 0) return false;
  Span span{};
  {
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = std::find_if(s.lent.begin(), s.lent.end(),
                                    [&](const Span& l) { return l.data == address; });
    if (found == s.lent.end()) return false;
    span = *found;
    *found = s.lent.back();
    s.lent.pop_back();
    s.lent_count.fetch_sub(1, std::memory_order_release);
  }
  try {
    keep_span(s, span);
  } catch (...) {
    unmap_span(span);
  }
  return true;
}

}  // namespace zq
