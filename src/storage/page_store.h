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
//
// Trusted pages. The Memory and Production kinds remember which of their pages hold bytes known
// to pass verify_page_checksum: bytes the page cache stamped before it wrote them
// (write_stamped_page, write_stamped_page_run) and bytes the cache verified after reading them
// (note_page_verified). Any other write drops the mark, so bytes that arrive from elsewhere (an
// imported image, a restored snapshot, a mapped image) are verified on their first read. The
// Development kind trusts nothing: its chunk files can change under it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/movable_flag.h"
#include "storage/chunk_store.h"
#include "storage/image_mapping.h"
#include "storage/page_blocks.h"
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
  // PageFault {id} at or beyond the length. The page is not trusted afterwards.
  Status write_page(uint64_t id, PageView page);
  // write_page for bytes whose checksum was just stamped: the page is trusted afterwards.
  Status write_stamped_page(uint64_t id, PageView page);
  // Appends a zero-filled page (trusted: a checksum field of 0 always verifies); returns its id
  // (the previous length).
  uint64_t append_memory_page();
  // The held bytes of a trusted page; nullopt for an untrusted or absent one.
  std::optional<PageView> trusted_page(uint64_t id) const;
  void note_page_verified(uint64_t id);
  // Overwrites every held page with zeros (a decrypted database about to be released). The
  // pages stay allocated but no longer pass their checksums.
  void wipe_pages() noexcept;

 private:
  Status store_page(uint64_t id, PageView page, bool trusted);

  // Pages never move once appended, and a page costs no allocation of its own.
  PageBlocks pages_;
  std::vector<bool> trusted_;  // one mark per page, in id order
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
  // The mapped bytes of a page verified before; nullopt for any other id.
  std::optional<PageView> trusted_page(uint64_t id) const;
  void note_page_verified(uint64_t id);

  const std::shared_ptr<const ImageMapping>& mapping() const { return mapping_; }
  uint64_t pages_end() const { return pages_end_; }
  uint64_t manifest_offset() const { return manifest_offset_; }
  uint16_t format_version() const { return format_version_; }

 private:
  std::shared_ptr<const ImageMapping> mapping_;
  uint64_t pages_end_;
  uint64_t manifest_offset_;
  uint16_t format_version_;
  std::vector<bool> verified_;  // one mark per page; the mapped bytes never change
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
  // The page cache's writes: as write_page and write_page_run, for pages whose checksums were
  // just stamped, which the Memory kind then trusts.
  // REQUIRES: every page's checksum field holds compute_page_checksum of its bytes.
  Status write_stamped_page(uint64_t id, PageView page);
  Status write_stamped_page_run(uint64_t first_id, std::span<const PageView> pages);
  // The store's own bytes of a trusted page (see above), lent until that page is written or the
  // store is released; nullopt when the page must be read and verified.
  std::optional<PageView> trusted_page(uint64_t id) const;
  // Marks a page whose bytes, as read_page_into handed them out, just passed
  // verify_page_checksum. Nothing for the Development kind.
  void note_page_verified(uint64_t id);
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
