/*
 * Sends each page operation to the kind fixed when the store was built. Memory keeps its pages in
 * a guarded list with one trust mark per page. Production copies or lends bytes from the image
 * mapping and marks the pages it has seen verified. Development forwards to the chunk store and
 * trusts nothing. Stamped writes and note_page_verified set the marks, and a plain Memory write
 * clears them. trusted_page lends bytes only for marked pages, which lets the page cache skip a
 * second checksum check.
 */
#include "storage/page_store.h"

#include <algorithm>

#include "base/exclusive.h"
#include "base/fault.h"
#include "base/wipe.h"

namespace zq {

std::string_view storage_mode_name(PageStoreKind kind) {
  switch (kind) {
    case PageStoreKind::Development:
      return "development";
    case PageStoreKind::Memory:
      return "memory";
    case PageStoreKind::Production:
      return "production";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown";
}

// ---- Memory -------------------------------------------------------------------------------

void MemoryStore::wipe_pages() noexcept {
  for (uint64_t id = 0; id < pages_.size(); ++id) wipe_bytes(pages_[id]);
  // The marks are cleared along with the bytes because zeroed pages no longer pass their
  // checksums, so trusted_page lends none of them afterwards.
  std::fill(trusted_.begin(), trusted_.end(), false);
}

Status MemoryStore::read_page(uint64_t id, PageSpan out) const {
  ExclusiveUse use(guard_, "memory page list");
  // Ids are dense from 0, so an id at or past the length is a PageFault rather than a read past
  // the list.
  if (id >= pages_.size()) return fail(DbError::page_fault(id));
  std::copy(pages_[id].begin(), pages_[id].end(), out.begin());
  return ok();
}

std::vector<Page> MemoryStore::read_all_pages() const {
  ExclusiveUse use(guard_, "memory page list");
  std::vector<Page> pages;
  pages.reserve(pages_.size());
  // Each page is copied, so the returned vector does not change when the store is written later.
  for (uint64_t id = 0; id < pages_.size(); ++id) pages.push_back(pages_[id]);
  return pages;
}

Status MemoryStore::store_page(uint64_t id, PageView page, bool trusted) {
  ExclusiveUse use(guard_, "memory page list");
  if (id >= pages_.size()) return fail(DbError::page_fault(id));
  std::copy(page.begin(), page.end(), pages_[id].begin());
  // Trust follows the last write: a plain write_page over a stamped page drops its mark, and
  // trusted_page stops lending it until it is verified again.
  trusted_[id] = trusted;
  return ok();
}

Status MemoryStore::write_page(uint64_t id, PageView page) {
  return store_page(id, page, false);
}

Status MemoryStore::write_stamped_page(uint64_t id, PageView page) {
  return store_page(id, page, true);
}

uint64_t MemoryStore::append_memory_page() {
  ExclusiveUse use(guard_, "memory page list");
  const uint64_t id = pages_.append();
  // The new zero page starts trusted, and trusted_ grows with pages_ so every id has a mark.
  trusted_.push_back(true);
  return id;
}

std::optional<PageView> MemoryStore::trusted_page(uint64_t id) const {
  ExclusiveUse use(guard_, "memory page list");
  // Absent and untrusted ids both give nullopt, which sends the caller to read and verify. The
  // view points into pages_, whose pages never move once appended.
  if (id >= pages_.size() || !trusted_[id]) return std::nullopt;
  return PageView(pages_[id]);
}

void MemoryStore::note_page_verified(uint64_t id) {
  ExclusiveUse use(guard_, "memory page list");
  // An id past the length is ignored rather than faulting.
  if (id < pages_.size()) trusted_[id] = true;
}

// ---- Production ---------------------------------------------------------------------------

ProductionStore::ProductionStore(std::shared_ptr<const ImageMapping> mapping, uint64_t pages_end,
                                 uint64_t manifest_offset, uint16_t format_version)
    : mapping_(std::move(mapping)),
      pages_end_(pages_end),
      manifest_offset_(manifest_offset),
      format_version_(format_version) {
  // For example, pages_end = 24 + 3 × 4096 = 12312 gives three pages. The remainder check keeps
  // the last page whole, and pages_end within the mapping keeps every page's subspan inside it.
  ZQ_INVARIANT(mapping_ != nullptr && pages_end_ >= kImagePagesOffset &&
                   (pages_end_ - kImagePagesOffset) % kPageSize == 0 &&
                   pages_end_ <= mapping_->size(),
               "image offsets were checked before the production store was built");
  // No page starts verified, so each mapped page is checked on its first read.
  verified_.assign(count_pages(), false);
}

uint64_t ProductionStore::count_pages() const {
  return (pages_end_ - kImagePagesOffset) / kPageSize;
}

Status ProductionStore::read_mapped_page(uint64_t id, PageSpan out) const {
  if (id >= count_pages()) return fail(DbError::page_fault(id));
  // Page 2, for example, begins at 24 + 2 × 4096 = 8216.
  const auto bytes = mapping_->bytes().subspan(kImagePagesOffset + id * kPageSize, kPageSize);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return ok();
}

std::optional<PageView> ProductionStore::trusted_page(uint64_t id) const {
  // The bound check turns any id outside the image into nullopt. The marks never clear, because
  // this kind never writes its mapped bytes.
  if (id >= verified_.size() || !verified_[id]) return std::nullopt;
  return PageView(
      mapping_->bytes().subspan(kImagePagesOffset + id * kPageSize, kPageSize).first<kPageSize>());
}

void ProductionStore::note_page_verified(uint64_t id) {
  if (id < verified_.size()) verified_[id] = true;
}

// ---- PageStore ----------------------------------------------------------------------------

Result<PageStore> PageStore::open_chunk_directory(const std::filesystem::path& root,
                                                  uint64_t page_count) {
  ZQ_ASSIGN_OR_RETURN(DevelopmentStore store,
                      DevelopmentStore::open_chunk_directory(root, page_count));
  return PageStore(std::move(store));
}

Result<PageStore> PageStore::create_chunk_directory(const std::filesystem::path& root) {
  // Creating a directory is opening one with a page count of 0.
  return open_chunk_directory(root, 0);
}

PageStore PageStore::memory() {
  return PageStore(MemoryStore());
}

PageStore PageStore::production(std::shared_ptr<const ImageMapping> mapping, uint64_t pages_end,
                                uint64_t manifest_offset, uint16_t format_version) {
  return PageStore(ProductionStore(std::move(mapping), pages_end, manifest_offset, format_version));
}

uint64_t PageStore::count_pages() const {
  // std::visit works here because every kind names this method count_pages. The other operations
  // switch on kind() because their method names differ by kind.
  return std::visit([](const auto& store) { return store.count_pages(); }, kind_);
}

Status PageStore::read_page_into(uint64_t id, PageSpan out) const {
  switch (kind()) {
    case PageStoreKind::Development:
      return std::get<DevelopmentStore>(kind_).read_directory_page(id, out);
    case PageStoreKind::Memory:
      return std::get<MemoryStore>(kind_).read_page(id, out);
    case PageStoreKind::Production:
      return std::get<ProductionStore>(kind_).read_mapped_page(id, out);
  }
  return ok();
}

Result<Page> PageStore::read_page(uint64_t id) const {
  Page page;
  // A failed read returns the store's error, and the local page is discarded.
  ZQ_TRY(read_page_into(id, page));
  return page;
}

Result<std::vector<Page>> PageStore::read_all_pages() const {
  switch (kind()) {
    case PageStoreKind::Development:
      return std::get<DevelopmentStore>(kind_).read_all_chunk_pages();
    case PageStoreKind::Memory:
      return std::get<MemoryStore>(kind_).read_all_pages();
    case PageStoreKind::Production: {
      const auto& store = std::get<ProductionStore>(kind_);
      std::vector<Page> pages(store.count_pages());
      // ZQ_TRY stops at the first failing page and returns its error instead of a partial list.
      for (uint64_t id = 0; id < pages.size(); ++id) ZQ_TRY(store.read_mapped_page(id, pages[id]));
      return pages;
    }
  }
  return std::vector<Page>();
}

Status PageStore::write_page(uint64_t id, PageView page) {
  switch (kind()) {
    case PageStoreKind::Development:
      return std::get<DevelopmentStore>(kind_).write_chunk_page(id, page);
    case PageStoreKind::Memory:
      return std::get<MemoryStore>(kind_).write_page(id, page);
    case PageStoreKind::Production:
      // The write is refused before the id is looked at.
      return fail(DbError::read_only());
  }
  return ok();
}

Status PageStore::write_page_run(uint64_t first_id, std::span<const PageView> pages) {
  switch (kind()) {
    case PageStoreKind::Development:
      return std::get<DevelopmentStore>(kind_).write_chunk_page_run(first_id, pages);
    case PageStoreKind::Memory: {
      auto& store = std::get<MemoryStore>(kind_);
      // A PageFault stops the run, and the pages before it stay written and untrusted.
      for (size_t i = 0; i < pages.size(); ++i) ZQ_TRY(store.write_page(first_id + i, pages[i]));
      return ok();
    }
    case PageStoreKind::Production:
      return fail(DbError::read_only());
  }
  return ok();
}

Status PageStore::write_stamped_page(uint64_t id, PageView page) {
  // Only Memory records a stamped write as trusted. Development and Production take the plain
  // path, so Production still answers ReadOnly.
  if (MemoryStore* store = memory_store()) return store->write_stamped_page(id, page);
  return write_page(id, page);
}

Status PageStore::write_stamped_page_run(uint64_t first_id, std::span<const PageView> pages) {
  if (MemoryStore* store = memory_store()) {
    for (size_t i = 0; i < pages.size(); ++i) {
      // Each page is marked trusted as it is written; a fault leaves the earlier pages written and
      // trusted.
      ZQ_TRY(store->write_stamped_page(first_id + i, pages[i]));
    }
    return ok();
  }
  return write_page_run(first_id, pages);
}

std::optional<PageView> PageStore::trusted_page(uint64_t id) const {
  switch (kind()) {
    case PageStoreKind::Development:
      // Development lends nothing, so every cache load from it reads and verifies the page.
      return std::nullopt;
    case PageStoreKind::Memory:
      return std::get<MemoryStore>(kind_).trusted_page(id);
    case PageStoreKind::Production:
      return std::get<ProductionStore>(kind_).trusted_page(id);
  }
  return std::nullopt;
}

void PageStore::note_page_verified(uint64_t id) {
  switch (kind()) {
    case PageStoreKind::Development:
      return;
    case PageStoreKind::Memory:
      return std::get<MemoryStore>(kind_).note_page_verified(id);
    case PageStoreKind::Production:
      return std::get<ProductionStore>(kind_).note_page_verified(id);
  }
}

Result<uint64_t> PageStore::allocate_page_id() {
  switch (kind()) {
    case PageStoreKind::Development:
      return std::get<DevelopmentStore>(kind_).allocate_page_id();
    case PageStoreKind::Memory:
      // The id is the list's previous length.
      return std::get<MemoryStore>(kind_).append_memory_page();
    case PageStoreKind::Production:
      return fail(DbError::read_only());
  }
  return fail(DbError::read_only());
}

Status PageStore::sync_chunk_files() {
  // Only Development has chunk files; the other kinds succeed with nothing to flush.
  if (DevelopmentStore* store = development()) return store->sync_chunk_files();
  return ok();
}

}  // namespace zq
