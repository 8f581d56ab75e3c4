// Deferred activation of a page journal: the journal's move into place, put off from BEGIN to
// the moment the transaction first changes a live file.
//
// A journal prepared with JournalActivation::Deferred (journal/page_journal.h) is written into
// `.zq-log/preparing` at BEGIN but neither flushed nor renamed. It becomes `active` just before
// the first change that recovery would have to undo: the first overwrite of a page that existed
// at BEGIN, or the replacement of the manifest. Until then nothing recovery restores has been
// touched (pages appended past the page count at BEGIN and new blob files are unused under the
// old manifest), so a crash or a ROLLBACK only has to remove `preparing`, as for a preparation
// that stopped before its rename.
//
// What it saves: the first undo image of a transaction is written into `preparing/undo` under
// its final name and flushed in the same round as `before`, `header` and the directories, so
// the journal and that image cost two flush rounds (those files and directories; then the log
// directory, after the rename) and one rename, instead of three rounds (journal files; image and
// log directory; undo directory) and two renames. An image in `preparing` is never read before
// the rename that makes the whole journal `active`, so it needs no ".tmp" name of its own.
//
// REQUIRES: the caller holds the workspace lock and the store's journal slot.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "journal/journal_state.h"
#include "storage/chunk_store.h"

namespace zq {

// Moves a journal still in `preparing` into place (flushing its files and directory first);
// nothing when it is already `active`. The log directory is left unflushed
// (state.active_name_unflushed), as after an immediate preparation.
Status activate_page_journal(JournalState& state);

// Whether the log directory is flushed after the move: Deferred leaves that to a later step (the
// commit, or the first undo image), Now makes `active` durable before the caller returns.
enum class ActiveNameFlush : uint8_t { Deferred, Now };

// The same for the journal attached to `store`, if there is one. With ActiveNameFlush::Now the
// log directory is flushed too (if the name of `active` is not durable yet), as a change written
// in place, such as a manifest rewritten over itself, needs before it may begin.
Status activate_attached_page_journal(DevelopmentStore& store,
                                      ActiveNameFlush flush = ActiveNameFlush::Deferred);

// The undo capture of the first page a deferred journal saves: writes `image` (the page as the
// chunk file holds it) as `preparing/undo/<20-digit page_id>`, moves the journal into place
// with the image flushed in the same round, then flushes the log directory, so `active` and the
// image are durable before the caller overwrites the page.
// REQUIRES: state.staged; the page was charged and is not captured yet.
Status activate_page_journal_with_image(JournalState& state, uint64_t page_id,
                                        std::span<const uint8_t> image);

}  // namespace zq
