// PageStore: where the 4096-byte pages of one database live. A closed set of three kinds, fixed
// when the store is built; every operation dispatches on the kind:
//
//   | kind          | storage mode  | writable | pages live in                                   |
//   | `Development` | "development" | yes      | chunk files under <workspace>/chunks            |
//   | `Memory`      | "memory"      | yes      | a list of 4096-byte buffers                     |
//   | `Production`  | "production"  | no       | the read-only mapping of an image's private copy |
//
// Page ids are dense, 0 to count_pages() - 1, and the count only grows. The store knows nothing
// of what a page holds: a write stores the caller's image unchanged (the page cache stamps
// checksums), a read hands out a copy. Owns its pages (Memory), its chunk-file state
// (Development) or one share of the image mapping (Production). The Production kind never
// writes: every write and allocation is ReadOnly.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/movable_flag.h"
#include "storage/chunk_store.h"
#include "storage/error.h"
#include "storage/image_mapping.h"
#include "storage/page.h"

namespace zq {

enum class PageStoreKind : uint8_t { Development, Memory, Production };

// "development", "memory" or "production".
std::string_view storage_mode_name(PageStoreKind kind);

// Pages in memory, in id order. The list is behind an exclusive-use guard.
class MemoryStore {
 public:
  uint64_t count_pages() const { return pages_.size(); }
  Status read_page(uint64_t id, PageSpan out) const;
  std::vector<Page> read_all_pages() const;
  // PageFault {id} at or beyond the length.
  Status write_page(uint64_t id, PageView page);
  // Appends a zero-filled page; returns its id (the previous length).
  uint64_t append_memory_page();

 private:
  std::deque<Page> pages_;  // a deque: appending never moves the pages already held
  mutable MovableExclusiveFlag guard_;
};

// Where the pages of a single-file image begin: right after its 24-byte header.
inline constexpr uint64_t kImagePagesOffset = 24;

// Page i is the 4096 bytes at 24 + 4096 i of the mapped image; there are (P - 24) / 4096.
class ProductionStore {
 public:
  // REQUIRES: the image's offsets were checked (P >= 24, P = 24 mod 4096, P <= M <= length).
  ProductionStore(std::shared_ptr<const ImageMapping> mapping, uint64_t pages_end,
                  uint64_t manifest_offset, uint16_t format_version);

  uint64_t count_pages() const;
  // PageFault {i} at or beyond the count; else a copy of the mapped bytes.
  Status read_mapped_page(uint64_t id, PageSpan out) const;

  const std::shared_ptr<const ImageMapping>& mapping() const { return mapping_; }
  uint64_t pages_end() const { return pages_end_; }
  uint64_t manifest_offset() const { return manifest_offset_; }
  uint16_t format_version() const { return format_version_; }

 private:
  std::shared_ptr<const ImageMapping> mapping_;
  uint64_t pages_end_;
  uint64_t manifest_offset_;
  uint16_t format_version_;
};

class PageStore {
 public:
  // Workspace stores (see DevelopmentStore::open_chunk_directory).
  static Result<PageStore> open_chunk_directory(const std::filesystem::path& root,
                                                uint64_t page_count);
  static Result<PageStore> create_chunk_directory(const std::filesystem::path& root);
  // An empty Memory store.
  static PageStore memory();
  // A Production store over a checked image mapping.
  static PageStore production(std::shared_ptr<const ImageMapping> mapping, uint64_t pages_end,
                              uint64_t manifest_offset, uint16_t format_version);

  PageStoreKind kind() const { return static_cast<PageStoreKind>(kind_.index()); }
  std::string_view storage_mode() const { return storage_mode_name(kind()); }
  bool writable() const { return kind() != PageStoreKind::Production; }

  uint64_t count_pages() const;
  // PageFault {id} at or beyond the page count; the store's Io errors.
  Result<Page> read_page(uint64_t id) const;
  Status read_page_into(uint64_t id, PageSpan out) const;
  Result<std::vector<Page>> read_all_pages() const;
  // ReadOnly on Production; PageFault {id} beyond a Memory store's length.
  Status write_page(uint64_t id, PageView page);
  // Production: ReadOnly. Memory: page by page, stopping at the first PageFault (earlier pages
  // stay written). Development: one write per chunk (see DevelopmentStore).
  Status write_page_run(uint64_t first_id, std::span<const PageView> pages);
  // A new page id: Development hands out the page count (nothing is written), Memory appends a
  // zero-filled page, Production is ReadOnly.
  Result<uint64_t> allocate_page_id();
  // Flushes the touched chunk files of a Development store; the other kinds have none.
  Status sync_chunk_files();

  // The kind's own state; null for another kind.
  DevelopmentStore* development() { return std::get_if<DevelopmentStore>(&kind_); }
  const DevelopmentStore* development() const { return std::get_if<DevelopmentStore>(&kind_); }
  MemoryStore* memory_store() { return std::get_if<MemoryStore>(&kind_); }
  const ProductionStore* production_store() const { return std::get_if<ProductionStore>(&kind_); }

 private:
  template <typename Kind>
  explicit PageStore(Kind kind) : kind_(std::move(kind)) {}

  // The alternatives are in the order of PageStoreKind.
  std::variant<DevelopmentStore, MemoryStore, ProductionStore> kind_;
};

}  // namespace zq
