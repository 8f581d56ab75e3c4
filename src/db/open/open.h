// The ways a Database comes to be, besides import_image (db/image/image.h):
//   - open_memory: nothing on disk; autopublish off, so writes are never written anywhere;
//   - open_workspace: a filesystem workspace directory (storage mode "development"): created
//     when missing, recovered under the workspace lock, given its first (empty) manifest when it
//     has none, then its manifest read, format-checked and loaded under the same lock;
//     autopublish on. A directory
//     holding chunk or blob data but no manifest is refused and left untouched;
//   - open_image: a single-file image opened read-only through a private, memory-mapped copy
//     (storage mode "production"); every write fails with ReadOnly; no lock is taken.
//
// A failed open releases everything built so far; on disk only the directory creation, the
// recovery steps and the creation of `chunks/` and of the first manifest may have taken effect.
// The workspace lock is held for recovery and the load (so the catalog read is one committed
// state), never for the life of the handle. Never follows a link at the
// manifest's path. Closing a handle is releasing it: nothing is published or flushed.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "db/database.h"

namespace zq {

// An empty in-memory database: a Memory page store, a memory blob store, no workspace, clock 0,
// format version 1, every publication flag off. Cannot fail.
Database open_memory();

// Io when the directory cannot be created or the manifest read or written; the lock's error; the
// recovery errors; Corruption "workspace has chunk data but no manifest: {path}" (or "blob
// data", naming the first chunk file or entry under blobs/ found); Manifest for a manifest that does not read; the format gate; the store, blob store and
// catalog load errors.
Result<Database> open_workspace(const std::filesystem::path& path);

// open_workspace for a caller that already holds the workspace lock (ROLLBACK's reload, which
// keeps its transaction's lock until the workspace is loaded again): the same steps and errors,
// with the recovery run under the caller's lock instead of a lock of its own.
// REQUIRES: the caller holds the workspace lock of `path`.
Result<Database> open_workspace_holding_lock(const std::filesystem::path& path);

// The mapped image's errors; Manifest; the format gate; Corruption "file header format version
// {} does not match manifest version {}"; Corruption "CAS pool / index region bounds are
// inconsistent"; the blob pool's and index region's checks; the catalog load's errors.
Result<Database> open_image(const std::filesystem::path& path);

}  // namespace zq
