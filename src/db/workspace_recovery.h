// The recovery steps a workspace open runs while it holds the workspace lock, in this order:
// the marker recovery of an interrupted marked transaction, then the page-journal recovery
// (which also checks the retained commit history against the manifest). ROLLBACK's reload runs
// the same steps.
//
// The transaction marker and the page journal are built by their own modules; until they land
// no workspace can hold a marker or a journal this build wrote, and both steps find nothing to
// do. The open path calls them here, in their place.
#pragma once

#include <filesystem>

#include "storage/error.h"

namespace zq {

Status recover_workspace_transaction(const std::filesystem::path& workspace);
Status recover_page_journal(const std::filesystem::path& workspace);

}  // namespace zq
