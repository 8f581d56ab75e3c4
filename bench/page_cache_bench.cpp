// Page reads through the page cache (hits, misses from memory and from chunk files, flushes of
// dirty runs) and blob-store puts and gets, so later changes to the storage layer can be
// compared. Run: build/bench/page_cache_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/endian.h"
#include "scratch_dir.h"
#include "storage/blob_store.h"
#include "storage/page_cache.h"
#include "storage/page_store.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

Page numbered_page(uint64_t id) {
  Page page;
  page.fill(static_cast<uint8_t>(id));
  store_u64(page.data(), id);
  page[kPageTypeOffset] = kRowPageType;
  stamp_page_checksum(page);
  return page;
}

using bench::ScratchDir;

PageStore filled_memory_store(uint64_t pages) {
  PageStore store = PageStore::memory();
  for (uint64_t id = 0; id < pages; ++id) {
    (void)store.allocate_page_id();
    (void)store.write_page(id, numbered_page(id));
  }
  return store;
}

uint64_t visit(PageCache& cache, uint64_t id) {
  auto byte = cache.with_page(id, [](CachedPage& p) -> Result<uint8_t> { return p.bytes()[100]; });
  if (!byte) std::abort();
  return *byte;
}

// Every read a hit: the working set fits the cache.
void BM_CacheHit(benchmark::State& state) {
  const uint64_t pages = 1024;
  PageCache cache(filled_memory_store(pages), kPageCacheCapacity);
  for (uint64_t id = 0; id < pages; ++id) visit(cache, id);
  uint64_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit(cache, id));
    id = (id * 7 + 1) % pages;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit);

// Every read a miss: a cyclic walk over twice the capacity (read, verify, evict a clean page).
void BM_CacheMissFromMemory(benchmark::State& state) {
  const uint64_t pages = 2 * kPageCacheCapacity;
  PageCache cache(filled_memory_store(pages), kPageCacheCapacity);
  uint64_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit(cache, id));
    id = (id + 1) % pages;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMissFromMemory);

// Every read a miss served from a chunk file.
void BM_CacheMissFromChunks(benchmark::State& state) {
  ScratchDir dir;
  const uint64_t pages = 2 * kPageCacheCapacity;
  auto store = PageStore::create_chunk_directory(dir.path() / "ws");
  if (!store) std::abort();
  std::vector<Page> images;
  for (uint64_t id = 0; id < pages; ++id) {
    (void)store->allocate_page_id();
    images.push_back(numbered_page(id));
  }
  if (!store->write_page_run(0, std::vector<PageView>(images.begin(), images.end()))) std::abort();
  PageCache cache(std::move(*store), kPageCacheCapacity);
  uint64_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit(cache, id));
    id = (id + 1) % pages;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMissFromChunks);

// Misses that each evict a dirty page (write-back of one page per miss, memory store).
void BM_CacheMissEvictingDirty(benchmark::State& state) {
  const uint64_t pages = 2 * kPageCacheCapacity;
  PageCache cache(filled_memory_store(pages), kPageCacheCapacity);
  uint64_t id = 0;
  for (auto _ : state) {
    auto r = cache.with_page(id, [](CachedPage& p) -> Status {
      p.mutable_bytes()[100] ^= 1;
      return ok();
    });
    if (!r) std::abort();
    id = (id + 1) % pages;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMissEvictingDirty);

// put_page of every resident page, then one flush in runs; argument: pages per flush.
void BM_FlushDirtyRuns(benchmark::State& state) {
  const uint64_t pages = static_cast<uint64_t>(state.range(0));
  ScratchDir dir;
  auto store = PageStore::create_chunk_directory(dir.path() / "ws");
  if (!store) std::abort();
  PageCache cache(std::move(*store), kPageCacheCapacity);
  for (uint64_t id = 0; id < pages; ++id) (void)cache.allocate_page_id();
  uint8_t round = 0;
  for (auto _ : state) {
    ++round;
    for (uint64_t id = 0; id < pages; ++id) {
      Page page = numbered_page(id);
      page[200] = round;
      if (!cache.put_page(id, page)) std::abort();
    }
    if (!cache.flush_dirty_pages()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pages));
}
BENCHMARK(BM_FlushDirtyRuns)->Arg(64)->Arg(1024);

std::vector<uint8_t> payload(uint64_t n, size_t size) {
  std::vector<uint8_t> bytes(size, static_cast<uint8_t>(n));
  store_u64(bytes.data(), n);
  return bytes;
}

// New blobs in memory; argument: payload size.
void BM_BlobPutNewMemory(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  BlobStore store = create_memory_blob_store();
  uint64_t n = 0;
  for (auto _ : state) {
    auto bytes = payload(n++, size);
    benchmark::DoNotOptimize(store.put_blob(bytes));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_BlobPutNewMemory)->Arg(64)->Arg(4096);

// A repeated blob: one BLAKE3 pass and a lookup.
void BM_BlobPutRepeated(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  BlobStore store = create_memory_blob_store();
  const auto bytes = payload(1, size);
  (void)store.put_blob(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(store.put_blob(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_BlobPutRepeated)->Arg(64)->Arg(4096);

// New blobs written as workspace files (temporary name and rename, unflushed).
void BM_BlobPutNewWorkspace(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  ScratchDir dir;
  BlobStore store = create_directory_blob_store(dir.path() / "ws");
  uint64_t n = 0;
  for (auto _ : state) {
    auto bytes = payload(n++, size);
    if (!store.put_blob(bytes)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_BlobPutNewWorkspace)->Arg(64)->Arg(4096);

void BM_BlobGet(benchmark::State& state) {
  BlobStore store = create_memory_blob_store();
  for (uint64_t n = 0; n < 1024; ++n) (void)store.put_blob(payload(n, 64));
  uint64_t n = 0;
  for (auto _ : state) {
    auto bytes = store.read_entry(n);
    benchmark::DoNotOptimize(bytes);
    n = (n + 1) % 1024;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlobGet);

}  // namespace
}  // namespace zq
