// The pending-end-stamps marker: `.zq_end_stamps_pending` in the workspace directory, an empty
// file that says a write outside a transaction on a workspace without the commit log may have
// written end stamps into row pages that no manifest publishes yet.
//
// Such a write (a DELETE of one row) stamps the version's page in place before its manifest
// replaces the old one. A process killed between the two, or a write that fails between them,
// leaves a stamp later than the manifest's clock on a page the manifest declares; left there it
// would take effect at the next write that reuses that clock value. The marker is created before
// the first stamp and removed after the manifest is in place, so the next load under the lock
// knows to walk the chains and clear such stamps (db/open/interrupted_write.h). Nothing is
// flushed: like the writes it guards, it protects against a killed process, not a power cut.
//
// REQUIRES (every operation): the caller holds the workspace lock. A link at its path is never
// followed.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace zq {

inline constexpr char kPendingEndStampsName[] = ".zq_end_stamps_pending";

// Creates the marker (an existing one is kept). Io on failure, nothing else changed.
Status mark_end_stamps_pending(const std::filesystem::path& workspace);

// Whether the marker, or anything else, stands at its path.
bool end_stamps_pending(const std::filesystem::path& workspace);

// Removes the marker; a missing one is fine. Io on failure.
Status clear_end_stamps_pending(const std::filesystem::path& workspace);

}  // namespace zq
