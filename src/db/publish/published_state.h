// The published state of a workspace as one handle knows it: the stamp of its manifest file and
// the digest of the manifest's bytes (PublishedState, db/database.h). Opening a workspace reads
// it and every publish records it, so that a later write or read can tell whether another handle
// or process published since (db/open/workspace_sync.h).
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace zq {

// The stamp and the digest of the bytes of `workspace`'s manifest; the bytes themselves go to
// `bytes` when it is given.
Result<PublishedState> read_published_state(const std::filesystem::path& workspace,
                                            std::vector<uint8_t>* bytes = nullptr);

// After this handle wrote `manifest` to its workspace: remembers it as the published state.
Status record_published_state(Database& db, std::span<const uint8_t> manifest);

}  // namespace zq
