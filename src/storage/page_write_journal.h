// PageWriteJournal: the one hook through which a transaction's page journal sees every page
// write of a workspace's chunk store before it happens (the undo capture).
//
// A `Development` page store holds at most one journal in its journal slot; the transaction
// layer attaches it at BEGIN on a logged workspace and takes it back at COMMIT. While one is
// attached, every page write first calls before_page_write with the page id, and a failure
// there ends the write before a byte of the chunk file changed. The hook must not reach the
// page store's other guarded parts (open chunk, touched set): it runs while the journal slot is
// held, and it reads the page's current image only through the reader it is given, which the
// store serves from the chunk file it holds open, or else straight from the chunk file
// (read_current_chunk_page).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "base/function_ref.h"
#include "storage/page.h"

namespace zq {

class PageWriteJournal {
 public:
  virtual ~PageWriteJournal() = default;

  // Runs before page `page_id` of the chunk store rooted at `root` is overwritten;
  // `current_image` reads the page as its chunk file holds it now. An error is returned by the
  // write unchanged, and the page is then not written.
  virtual Status before_page_write(const std::filesystem::path& root, uint64_t page_id,
                                   FunctionRef<Result<Page>()> current_image) = 0;
};

}  // namespace zq
