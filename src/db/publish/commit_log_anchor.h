// The sequence anchor a logged publish writes into the manifest (`commit_sequence`): the sequence
// of the page journal attached to the workspace's chunk store when one is attached (the
// transaction's own commit), otherwise the head sequence of the commit log loaded and verified
// from `.zq-log`.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "db/database.h"

namespace zq {

// REQUIRES: a workspace database. The commit log's load errors pass through unchanged.
Result<uint64_t> publish_commit_sequence(Database& db);

}  // namespace zq
