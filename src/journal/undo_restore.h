// Putting a workspace back as it was at BEGIN from its open page journal: the saved page images
// go back into the chunk files and the saved manifest back into `zq_manifest.json`. These are
// the writing steps of page-journal recovery (at every open and at ROLLBACK); reading and
// checking the journal's header against its saved manifest comes before them.
//
// Every step can be repeated with the same result, so a crash part-way is repaired by running
// recovery again: images are rewritten in place at their fixed offsets and flushed, and the
// manifest is replaced by a flushed temporary file and a rename. Chunk pages appended after
// BEGIN stay in the files, unused under the restored page count. Never follows a link: `chunks`
// must be a real directory and every file written a regular file.
// REQUIRES: the caller holds the workspace lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"

namespace zq {

// Undo images restore at most this many bytes counted at 4128 bytes per page (65027 pages).
inline constexpr uint64_t kUndoRestoreByteLimit = 268435456;

// The pages saved in `undo_dir`, in listing order, each checked: names ending in ".tmp" are
// skipped (never completed); other names must be 20-digit page ids (parse_journal_entry_name)
// below `page_count` (Corruption "undo page outside original image") holding a checksummed
// payload of exactly 4096 bytes (Corruption "invalid undo page size"); the 65028th page fails
// with ResourceLimit "undo journal too large". `undo_dir` must be a real directory.
Result<std::vector<uint64_t>> list_undo_pages(const std::filesystem::path& undo_dir,
                                              uint64_t page_count);

// Writes the saved image of each listed page back into its chunk file under `workspace`
// (opened for writing, never created or truncated), flushing each file. `chunks` must be a real
// directory and each chunk file a regular file.
Status restore_undo_pages(const std::filesystem::path& workspace,
                          const std::filesystem::path& undo_dir, std::span<const uint64_t> pages);

// Replaces `zq_manifest.json` (which must be a regular file; missing is Io) with `manifest`
// through a flushed temporary file (".tmp" and six random characters) and a rename, then flushes
// the workspace directory. A failure after the temporary file was created removes it.
Status restore_saved_manifest(const std::filesystem::path& workspace,
                              std::span<const uint8_t> manifest);

}  // namespace zq
