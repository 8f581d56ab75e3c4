/*
 * Maps page ids onto chunk files under the workspace and reads, writes and flushes pages there. A
 * page write goes through three steps in order: the attached journal first captures the page's
 * current image, then the chunk is recorded as touched, then the bytes go through the single chunk
 * file the store keeps open. sync_chunk_files later flushes every touched chunk and any directory
 * entries created since the last sync. The open chunk with its two directory flags, the touched
 * set and the journal slot each sit behind their own exclusive-use guard.
 */
#include "storage/chunk_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/exclusive.h"
#include "platform/flush_batch.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

// Example: page 20000 lies in chunk 1 (20000 / 16384), at byte offset (20000 - 16384) * 4096 =
// 14811136.
uint64_t chunk_of(uint64_t page_id) {
  return page_id / kPagesPerChunk;
}
uint64_t offset_in_chunk(uint64_t page_id) {
  return (page_id % kPagesPerChunk) * kPageSize;
}

fs::path chunk_directory(const fs::path& root) {
  return root / kChunkDirectoryName;
}

// `chunks` must be a real directory, judged on the path itself: a link there (even to a real
// directory) is refused as ENOTDIR, the answer of the platform's directory walk.
Status require_chunk_directory(const fs::path& root) {
  // The path itself is inspected rather than its target, so a link here reports as something other
  // than Directory and is refused.
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(chunk_directory(root)));
  if (info.kind == PathKind::Directory) return ok();
  return fail(DbError::io_os(info.kind == PathKind::Missing ? ENOENT : ENOTDIR));
}

// Opens a chunk file for reading; the final component is never followed (File).
Result<File> open_chunk_for_reading(const fs::path& root, uint64_t chunk) {
  ZQ_TRY(require_chunk_directory(root));
  return File::open_read(make_chunk_path(root, chunk));
}

}  // namespace

fs::path make_chunk_path(const fs::path& root, uint64_t chunk) {
  char name[40];
  // Chunk 7 becomes "chunk_00007.zqd" and chunk 123456 becomes "chunk_123456.zqd". The 40-byte
  // buffer fits the 20 digits of the largest uint64_t plus the fixed text.
  std::snprintf(name, sizeof name, "chunk_%05llu.zqd", static_cast<unsigned long long>(chunk));
  return chunk_directory(root) / name;
}

fs::path make_page_chunk_path(const fs::path& root, uint64_t page_id) {
  return make_chunk_path(root, chunk_of(page_id));
}

Result<Page> read_current_chunk_page(const fs::path& root, uint64_t page_id) {
  const fs::path chunks = chunk_directory(root);
  ZQ_ASSIGN_OR_RETURN(PathInfo dir, read_path_info(chunks));
  if (dir.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
  // Unlike require_chunk_directory, a non-directory here is reported as Corruption naming the
  // path, not as ENOTDIR.
  if (dir.kind != PathKind::Directory) {
    return fail(DbError::corruption("expected real journal directory: " + chunks.string()));
  }
  const fs::path path = make_page_chunk_path(root, page_id);
  ZQ_ASSIGN_OR_RETURN(PathInfo file_info, read_path_info(path));
  if (file_info.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
  // Only directories and links are refused by name here; any other kind goes on to
  // File::open_read.
  if (file_info.kind == PathKind::Directory || file_info.kind == PathKind::Symlink) {
    return fail(DbError::corruption("expected regular journal file: " + path.string()));
  }
  ZQ_ASSIGN_OR_RETURN(File file, File::open_read(path));
  Page page{};
  ZQ_TRY(file.read_exact_at(offset_in_chunk(page_id), page));
  return page;
}

Result<File> create_file(const fs::path& path) {
  return File::create_truncate(path);
}

Result<DevelopmentStore> DevelopmentStore::open_chunk_directory(const fs::path& root,
                                                                uint64_t page_count) {
  const fs::path chunks = chunk_directory(root);
  // The kind is read before creating the directory, so the store knows whether `chunks` is new and
  // whether its entry in the root still needs a directory flush at the next sync.
  ZQ_ASSIGN_OR_RETURN(PathInfo before, read_path_info(chunks));
  ZQ_TRY(create_directories(chunks, root));
  return DevelopmentStore(root, page_count, before.kind == PathKind::Missing);
}

Status DevelopmentStore::read_directory_page(uint64_t id, PageSpan out) const {
  if (id >= page_count_) return fail(DbError::page_fault(id));
  ZQ_ASSIGN_OR_RETURN(File file, open_chunk_for_reading(root_, chunk_of(id)));
  std::fill(out.begin(), out.end(), uint8_t{0});
  return file.read_exact_at(offset_in_chunk(id), out);
}

Result<std::vector<Page>> DevelopmentStore::read_all_chunk_pages() const {
  std::vector<Page> pages;
  uint64_t id = 0;
  while (id < page_count_) {
    const uint64_t chunk = chunk_of(id);
    // Reading stops at the page count, not at the chunk's end. Example: page_count 20000 and id
    // 16384 give chunk 1 and chunk_end min(20000, 32768) = 20000.
    const uint64_t chunk_end = std::min(page_count_, (chunk + 1) * kPagesPerChunk);
    ZQ_ASSIGN_OR_RETURN(File file, open_chunk_for_reading(root_, chunk));
    for (; id < chunk_end; ++id) {
      Page& page = pages.emplace_back();
      page.fill(0);
      ZQ_TRY(file.read_exact_at(offset_in_chunk(id), page));
    }
  }
  return pages;
}

Status DevelopmentStore::capture_before_write(uint64_t id) {
  ExclusiveUse use(journal_guard_, "page store journal slot");
  // Without a journal there is nothing to capture, and the page is written directly.
  if (journal_ == nullptr) return ok();
  // The reader passed here takes open_chunk_guard_ while journal_guard_ is still held. This is the
  // one place two guards are held at once.
  return journal_->before_page_write(root_, id, [&] { return read_current_page(id); });
}

Result<Page> DevelopmentStore::read_current_page(uint64_t id) {
  {
    ExclusiveUse use(open_chunk_guard_, "page store open chunk");
    // A page written through the held file is read back through that same handle; any other chunk
    // is opened anew from its path.
    if (open_chunk_ && open_chunk_->number == chunk_of(id)) {
      Page page{};
      ZQ_TRY(open_chunk_->file.read_exact_at(offset_in_chunk(id), page));
      return page;
    }
  }
  return read_current_chunk_page(root_, id);
}

void DevelopmentStore::mark_touched(uint64_t chunk) {
  ExclusiveUse use(touched_guard_, "page store touched chunks");
  touched_chunks_.insert(chunk);
}

Status DevelopmentStore::write_into_chunk(uint64_t first_id, std::span<const uint8_t> bytes) {
  const uint64_t chunk = chunk_of(first_id);
  ExclusiveUse use(open_chunk_guard_, "page store open chunk");
  if (!open_chunk_ || open_chunk_->number != chunk) {
    ZQ_TRY(require_chunk_directory(root_));
    const fs::path path = make_chunk_path(root_, chunk);
    ZQ_ASSIGN_OR_RETURN(PathInfo before, read_path_info(path));
    ZQ_ASSIGN_OR_RETURN(File file, File::open_or_create(path));
    // `before` was read ahead of open_or_create, so only a file this call creates sets the flag.
    // sync then flushes `chunks` so the new entry survives a crash.
    if (before.kind == PathKind::Missing) chunk_created_unsynced_ = true;
    open_chunk_ = OpenChunk{chunk, std::move(file)};  // closes the file held before, if any
  }
  return open_chunk_->file.write_at(offset_in_chunk(first_id), bytes);
}

Status DevelopmentStore::write_chunk_page(uint64_t id, PageView page) {
  ZQ_TRY(capture_before_write(id));
  mark_touched(chunk_of(id));
  return write_into_chunk(id, page);
}

Status DevelopmentStore::write_chunk_page_run(uint64_t first_id, std::span<const PageView> pages) {
  // With a journal attached, each page must have its before-image captured, so the batched path
  // below is skipped.
  if (has_journal()) {
    for (size_t i = 0; i < pages.size(); ++i) ZQ_TRY(write_chunk_page(first_id + i, pages[i]));
    return ok();
  }
  std::vector<uint8_t> buffer;
  size_t done = 0;
  while (done < pages.size()) {
    const uint64_t start = first_id + done;
    const uint64_t chunk = chunk_of(start);
    // A piece never crosses a chunk boundary. Example: first_id 16380 with 10 pages writes 4 pages
    // into chunk 0, then 6 pages starting at 16384 into chunk 1.
    const size_t piece = static_cast<size_t>(
        std::min<uint64_t>(pages.size() - done, (chunk + 1) * kPagesPerChunk - start));
    buffer.resize(piece * kPageSize);
    for (size_t i = 0; i < piece; ++i) {
      std::copy(pages[done + i].begin(), pages[done + i].end(), buffer.begin() + i * kPageSize);
    }
    mark_touched(chunk);
    ZQ_TRY(write_into_chunk(start, buffer));
    done += piece;
  }
  return ok();
}

Status DevelopmentStore::sync_chunk_files(FlushBatch* together) {
  const std::vector<uint64_t> chunks = touched_chunks();
  // With nothing touched, a caller's batch is still flushed, so the other entries it already holds
  // are not skipped.
  if (chunks.empty()) return together != nullptr ? together->flush() : ok();
  FlushBatch own;
  FlushBatch& batch = together != nullptr ? *together : own;
  {
    ExclusiveUse use(open_chunk_guard_, "page store open chunk");
    std::vector<File> opened;
    // At most one file is pushed per chunk, so this reserve guarantees push_back never
    // reallocates.
    opened.reserve(chunks.size());  // the batch holds pointers into it
    for (uint64_t chunk : chunks) {
      if (open_chunk_ && open_chunk_->number == chunk) {
        batch.add_file(open_chunk_->file);
        continue;
      }
      ZQ_TRY(require_chunk_directory(root_));
      ZQ_ASSIGN_OR_RETURN(File file, File::open_read_write(make_chunk_path(root_, chunk)));
      opened.push_back(std::move(file));
      batch.add_file(opened.back());
    }
    // A new chunk file survives a machine crash only once its directory entry is flushed too.
    if (chunk_created_unsynced_) batch.add_directory(chunk_directory(root_));
    if (chunks_dir_unsynced_) batch.add_directory(root_);
    ZQ_TRY(batch.flush());
    // The flags are cleared only after a successful flush. On failure they stay set, as does the
    // touched set, and the next sync flushes the same entries again.
    chunk_created_unsynced_ = false;
    chunks_dir_unsynced_ = false;
  }
  // open_chunk_guard_ has been released before this guard is taken, keeping to the rule of one
  // guard at a time.
  ExclusiveUse use(touched_guard_, "page store touched chunks");
  touched_chunks_.clear();
  return ok();
}

void DevelopmentStore::attach_journal(std::unique_ptr<PageWriteJournal> journal) {
  ExclusiveUse use(journal_guard_, "page store journal slot");
  // Attaching over an existing journal is an invariant failure, not a replacement.
  ZQ_INVARIANT(journal_ == nullptr, "a page journal is already attached");
  journal_ = std::move(journal);
}

std::unique_ptr<PageWriteJournal> DevelopmentStore::detach_journal() {
  ExclusiveUse use(journal_guard_, "page store journal slot");
  // Moving out of the unique_ptr leaves the slot empty, so a later attach_journal is allowed.
  return std::move(journal_);
}

std::vector<uint64_t> DevelopmentStore::touched_chunks() const {
  ExclusiveUse use(touched_guard_, "page store touched chunks");
  // std::set iterates in ascending order, which gives callers and sync_chunk_files ascending chunk
  // numbers.
  return std::vector<uint64_t>(touched_chunks_.begin(), touched_chunks_.end());
}

std::optional<uint64_t> DevelopmentStore::open_chunk_number() const {
  if (!open_chunk_) return std::nullopt;
  return open_chunk_->number;
}

}  // namespace zq
