// The undo capture: the first step of every page write of a workspace's chunk store while a page
// journal is attached. On a page's first write in the transaction it charges the transaction
// budget and, for a page that existed at BEGIN, saves the page's image as the chunk file holds
// it into `.zq-log/active/undo/<20-digit id>`, so ROLLBACK and crash recovery can put it back.
//
// Order recovery relies on: the undo image is complete, flushed and renamed into place (its
// directory flushed) before the chunk file is overwritten; a half-written image only ever exists
// under its ".tmp" name, which recovery skips. The first image of a journal still waiting in
// `preparing` instead moves into place with it (journal/journal_activation.h). A failed capture leaves the page unwritten, the
// charge in place and the id uncaptured, so a retry charges again. It never writes a chunk file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "journal/journal_state.h"

namespace zq {

// <workspace>/.zq-log/active/undo
std::filesystem::path undo_directory(const std::filesystem::path& workspace);
// <workspace>/.zq-log/active/undo/<20-digit page id>
std::filesystem::path undo_page_path(const std::filesystem::path& workspace, uint64_t page_id);

// REQUIRES: the store's journal slot is held (the store calls this through before_page_write).
// `current_image` reads the page as its chunk file holds it now.
Status capture_undo_page(JournalState& state, uint64_t page_id,
                         FunctionRef<Result<Page>()> current_image);

}  // namespace zq
