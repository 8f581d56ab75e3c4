// Moving a page journal into and out of place: the journal is assembled in `.zq-log/preparing`
// and becomes `.zq-log/active` by one rename; a rolled-back journal leaves by one rename to
// `.zq-log/discarded` before it is deleted.
//
// Every file is flushed and every directory whose entries the next step relies on is flushed
// before that step, and the renames never replace anything (a target that exists is EEXIST), so
// a crash at any point leaves either no `active` (a `preparing` that the next clean-up removes)
// or a complete one. REQUIRES: the caller holds the workspace lock.
#pragma once

#include <filesystem>
#include <span>

#include "base/error.h"
#include "journal/journal_header.h"
#include "platform/file.h"
#include "platform/flush_batch.h"
#include "platform/fs.h"

namespace zq {

// Assembles the journal and moves it into place: removes a leftover `preparing` (which must be a
// real directory), creates `preparing` (not recursively), writes the checksummed `before` (the
// manifest bytes at BEGIN) and `header`, creates `undo`, flushes `preparing` and renames it to
// `active`. The log directory is not flushed: the caller makes the new name durable before any
// page it journals is overwritten. The log directory must exist; nothing is charged here (the
// caller charges the manifest before it stages).
Status stage_active_journal(const std::filesystem::path& log_dir,
                            std::span<const uint8_t> before_manifest, const Header& header);

// The two halves of stage_active_journal, for a journal whose move into place waits for the
// transaction's first change to a live file (journal/journal_activation.h).
// The journal's files in `preparing`, written but not flushed yet.
struct StagedJournal {
  File before;
  File header;
  uint64_t header_payload_bytes = 0;
  Directory directory;  // `preparing` itself, flushed before the rename and kept as `active`
};
// Steps up to the flush: creates `preparing`, writes `before` and `header` and creates `undo`.
// Nothing is flushed. REQUIRES: no `preparing` (clean_journal_staging ran under the same lock).
Result<StagedJournal> write_staged_journal(const std::filesystem::path& log_dir,
                                           std::span<const uint8_t> before_manifest,
                                           const Header& header);
// Flushes the staged files, whatever `batch` already holds and `preparing`, none before
// another, then renames `preparing` to `active`. The log directory is not flushed.
Status move_staged_journal_into_place(const std::filesystem::path& log_dir,
                                      StagedJournal& staged, FlushBatch& batch);

// Discards the open journal after its images and manifest were put back: removes a leftover
// `discarded` (a real directory), renames `active` to `discarded`, deletes it, then cleans the
// staging directories (clean_journal_staging).
Status discard_active_journal(const std::filesystem::path& log_dir);

}  // namespace zq
