// The published state of a workspace as one handle knows it: the stamp of its manifest file and
// the digest of the manifest's bytes (PublishedState, db/database.h). Opening a workspace reads
// it and every publish records it, each time with the manifest file held open in the handle, so
// that a later write or read can tell whether another handle or process published since or put
// another manifest file in place (db/open/workspace_sync.h).
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "platform/file.h"

namespace zq {

// The stamp and the digest of the bytes of `workspace`'s manifest; the bytes themselves go to
// `bytes` when it is given.
Result<PublishedState> read_published_state(const std::filesystem::path& workspace,
                                            std::vector<uint8_t>* bytes = nullptr);

// Whether `current` (read_published_state) is the state `db` knows: the same manifest file,
// holding the same bytes. REQUIRES: a workspace handle.
bool is_known_state(const Database& db, const PublishedState& current);

// A workspace's manifest read whole for a load, with its file kept open.
struct LoadedManifest {
  std::vector<uint8_t> bytes;
  PublishedState state;
  File file;
};
Result<LoadedManifest> load_published_manifest(const std::filesystem::path& workspace);

// Makes the loaded manifest the published state `db` knows; the handle keeps its file.
void adopt_published_manifest(Database& db, LoadedManifest loaded);

// After this handle wrote `manifest` to its workspace: remembers it as the published state,
// with the file now at the manifest's path held open in the handle.
Status record_published_state(Database& db, std::span<const uint8_t> manifest);

}  // namespace zq
