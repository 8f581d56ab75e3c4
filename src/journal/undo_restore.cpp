/*
 * Checks the undo images a page journal saved, writes them back into the chunk files, and replaces
 * the manifest with a saved copy. list_undo_pages reads and validates every image before any
 * write, so recovery learns of a corrupt journal with no chunk changed. restore_undo_pages then
 * rereads each listed image itself.
 */
#include "journal/undo_restore.h"

#include <string>

#include "journal/journal_files.h"
#include "journal/journal_state.h"
#include "journal/manifest_meta.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "storage/chunk_store.h"
#include "storage/page.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

// An image still under its temporary name was never renamed into place, so it belongs to no
// completed capture.
bool is_temp_name(const std::string& name) {
  const std::string_view suffix(kUndoTempSuffix);
  return name.size() >= suffix.size() && name.ends_with(suffix);
}

// The checksummed payload of one undo image, which must be exactly one page.
Result<std::vector<uint8_t>> read_undo_image(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> image, read_checksummed_file(path));
  if (image.size() != kPageSize) return fail(DbError::corruption("invalid undo page size"));
  return image;
}

}  // namespace

Result<std::vector<uint64_t>> list_undo_pages(const fs::path& undo_dir, uint64_t page_count) {
  ZQ_TRY(require_real_directory(undo_dir));
  ZQ_ASSIGN_OR_RETURN(std::vector<std::string> names, list_directory(undo_dir));
  std::vector<uint64_t> pages;
  for (const std::string& name : names) {
    if (is_temp_name(name)) continue;
    ZQ_ASSIGN_OR_RETURN(uint64_t page, parse_journal_entry_name(name));
    if (page >= page_count) return fail(DbError::corruption("undo page outside original image"));
    // The whole image is read here only for its checksum and size; the payload is dropped.
    ZQ_TRY(read_undo_image(undo_dir / name));
    pages.push_back(page);
    // 268435456 / 4128 is 65027, so this fails as the 65028th page is added.
    if (pages.size() > kUndoRestoreByteLimit / kPageChargeBytes) {
      return fail(DbError::resource_limit("undo journal too large"));
    }
  }
  return pages;
}

Status restore_undo_pages(const fs::path& workspace, const fs::path& undo_dir,
                          std::span<const uint64_t> pages) {
  ZQ_TRY(require_real_directory(workspace / kChunkDirectoryName));
  for (uint64_t page : pages) {
    ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> image,
                        read_undo_image(undo_dir / format_journal_entry_name(page)));
    const fs::path chunk = make_page_chunk_path(workspace, page);
    ZQ_TRY(require_regular_file(chunk));
    ZQ_ASSIGN_OR_RETURN(File file, File::open_read_write(chunk));
    // Each page has a fixed slot in its chunk file, so rewriting it and flushing can be repeated
    // after a crash with the same result.
    ZQ_TRY(file.write_at((page % kPagesPerChunk) * kPageSize, image));
    ZQ_TRY(file.flush());
    file.close();
  }
  return ok();
}

Status restore_saved_manifest(const fs::path& workspace, std::span<const uint8_t> manifest) {
  const fs::path target = workspace / kManifestFileName;
  // A missing or linked manifest fails here, before any temporary file is written.
  ZQ_TRY(require_regular_file(target));
  return write_file_atomically(target, manifest, Overwrite::Replace, Durability::Flushed);
}

}  // namespace zq
