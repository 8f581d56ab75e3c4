// Putting back what an interrupted write left on a workspace without the commit log.
//
// Outside a transaction such a workspace publishes a write by writing its pages in place and
// then renaming a new manifest over the old one, without a flush (safe against a killed process,
// not a power cut). A write that fails, or whose process dies, between the two leaves a manifest
// that is whole and describes the state before the write, beside pages that already hold part of
// the write. Exactly three traces are possible, and nothing that was published ever looks like
// them:
//   - the declared tail page holds versions created after the manifest's clock (an append),
//   - the declared tail page links to a page at or past the manifest's page count (an append
//     that started a new page),
//   - a page of a chain holds an end stamp later than the manifest's clock (a DELETE; it also
//     leaves the pending-end-stamps marker, journal/pending_end_stamps.h, which asks for a walk
//     of every chain, since the stamp can be on any page).
// put_back_interrupted_write takes them back, so every table reads as its manifest declares; any
// other mismatch is left for the load to report as the corruption it is.
//
// REQUIRES: the workspace lock is held and the transaction and page-journal recovery have run;
// the workspace has no commit log.
#pragma once

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "storage/page_store.h"

namespace zq {

// Checks every table's tail page (one page read each) and, with `walk_chains`, every page of
// every chain, and writes back each page it puts back (checksum stamped, no flush). A page that
// cannot be read or does not verify is left as it is. The store's write errors.
Status put_back_interrupted_write(PageStore& store, const Manifest& manifest, bool walk_chains);

}  // namespace zq
