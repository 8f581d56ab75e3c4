// DevelopmentStore: the pages of a workspace, kept in chunk files under <workspace>/chunks, and
// the small workspace file operations built on the same paths.
//
// Chunk files (a file format): page id p lives in chunk file c = p / 16384 at byte offset
// (p mod 16384) * 4096. A chunk file is the plain concatenation of its page images:
//   | offset             | width | content                       |
//   | 4096 * (p % 16384) | 4096  | page p, for each p / 16384 = c |
// No header, trailer or padding; a full chunk holds 16384 pages (64 MiB). A chunk file may end
// before its highest allocated page until that page is written. Names: "chunk_{:05}.zqd".
//
// Owns the page count, the one chunk file kept open for writing, the set of chunks written since
// the last sync and the journal slot; each of the last three sits behind its own exclusive-use
// guard and no operation holds two of them at once, except that the journal hook's reader of a
// page's current image takes the open chunk's guard while the journal slot is held. Never follows a link inside the workspace:
// `chunks` must be a real directory and chunk files regular files, judged on the path itself.
// Never flushes except in sync_chunk_files, and never writes a page that the attached journal
// refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/movable_flag.h"
#include "platform/file.h"
#include "storage/page.h"
#include "storage/page_write_journal.h"

namespace zq {

class FlushBatch;

inline constexpr uint64_t kPagesPerChunk = 16384;
inline constexpr char kChunkDirectoryName[] = "chunks";

// <root>/chunks/chunk_ + the chunk number in decimal, zero-padded to at least five digits + .zqd
std::filesystem::path make_chunk_path(const std::filesystem::path& root, uint64_t chunk);
// The chunk file that holds page `page_id`.
std::filesystem::path make_page_chunk_path(const std::filesystem::path& root, uint64_t page_id);

// The current image of a page straight from its chunk file (undo capture, journal commit).
// Corruption "expected real journal directory: {path}" when `chunks` is not a real directory;
// Corruption "expected regular journal file: {path}" when the chunk file is a directory or a
// link; Io when metadata cannot be read, the file is missing or ends before the page.
Result<Page> read_current_chunk_page(const std::filesystem::path& root, uint64_t page_id);

// Opens `path` for writing, creating it or truncating it; a link at the path is refused.
Result<File> create_file(const std::filesystem::path& path);

class DevelopmentStore {
 public:
  // Creates <root>/chunks with all missing parents (nothing happens when it exists; a link or
  // file there is refused) and returns a store with `page_count` pages, no open chunk, nothing
  // touched and no journal.
  static Result<DevelopmentStore> open_chunk_directory(const std::filesystem::path& root,
                                                       uint64_t page_count);
  static Result<DevelopmentStore> create_chunk_directory(const std::filesystem::path& root) {
    return open_chunk_directory(root, 0);
  }

  const std::filesystem::path& root() const { return root_; }
  uint64_t count_pages() const { return page_count_; }
  // Hands out the next page id; nothing is written.
  uint64_t allocate_page_id() { return page_count_++; }

  // PageFault {id} at or beyond the page count; Io when the chunk file cannot be opened or ends
  // first ("failed to fill whole buffer"). Opens the chunk file anew for every read.
  Status read_directory_page(uint64_t id, PageSpan out) const;
  // Every page in id order, each chunk file opened once. The first failure discards the rest.
  Result<std::vector<Page>> read_all_chunk_pages() const;

  // The current image of a page as its chunk file holds it: through the chunk file this store
  // holds open when the page lies in it, else read_current_chunk_page (same errors).
  Result<Page> read_current_page(uint64_t id);

  // Writes one page image unchanged (journal hook first, then the chunk file). Not flushed.
  Status write_chunk_page(uint64_t id, PageView page);
  // Writes pages first_id, first_id + 1, ...: one write per chunk, or page by page while a
  // journal is attached. The first failure ends the run; earlier pieces stay written.
  Status write_chunk_page_run(uint64_t first_id, std::span<const PageView> pages);

  // Flushes every chunk file written since the last sync, in ascending chunk order, and the
  // directory entries of chunk files (and of `chunks`) created since then. On failure the
  // touched set stays, so the next sync flushes all of it again. With `together`, these flushes
  // are added to that batch and the whole batch is flushed at once (also when no chunk was
  // touched).
  Status sync_chunk_files(FlushBatch* together = nullptr);

  // The journal slot. attach REQUIRES an empty slot.
  void attach_journal(std::unique_ptr<PageWriteJournal> journal);
  std::unique_ptr<PageWriteJournal> detach_journal();
  bool has_journal() const { return journal_ != nullptr; }
  // The attached journal, or null. The caller must not hold it across a page write.
  PageWriteJournal* journal() { return journal_.get(); }

  // Chunk numbers written since the last successful sync, ascending.
  std::vector<uint64_t> touched_chunks() const;
  // The chunk number whose file is held open for writing, if any.
  std::optional<uint64_t> open_chunk_number() const;

 private:
  struct OpenChunk {
    uint64_t number;
    File file;
  };

  DevelopmentStore(std::filesystem::path root, uint64_t page_count, bool chunks_dir_created)
      : root_(std::move(root)), page_count_(page_count), chunks_dir_unsynced_(chunks_dir_created) {}

  Status capture_before_write(uint64_t id);
  void mark_touched(uint64_t chunk);
  // Writes `bytes` at the page offset of `first_id` in its chunk, opening that chunk's file
  // (and closing the previous one) when another chunk is held.
  Status write_into_chunk(uint64_t first_id, std::span<const uint8_t> bytes);

  std::filesystem::path root_;
  uint64_t page_count_ = 0;

  // Guarded by open_chunk_guard_: the open chunk and the two directory flags.
  std::optional<OpenChunk> open_chunk_;
  // A chunk file was created since the last sync: `chunks` needs a directory flush.
  bool chunk_created_unsynced_ = false;
  // `chunks` itself was created by this store and its entry in the root is not yet flushed.
  bool chunks_dir_unsynced_ = false;
  MovableExclusiveFlag open_chunk_guard_;

  std::set<uint64_t> touched_chunks_;
  mutable MovableExclusiveFlag touched_guard_;

  std::unique_ptr<PageWriteJournal> journal_;
  MovableExclusiveFlag journal_guard_;
};

}  // namespace zq
