// The sequence anchor a logged publish writes into the manifest (`commit_sequence`): the sequence
// of the page journal active in the store when one is active, otherwise the head sequence of the
// commit log loaded and verified from `.zq-log`.
//
// The page journal and the commit log are built by their own modules; until they land this build
// cannot read a commit log, and a publish that needs the anchor fails with Transaction "commit
// log state is not available in this build" instead of writing a wrong one.
#pragma once

#include <cstdint>

#include "db/database.h"
#include "storage/error.h"

namespace zq {

Result<uint64_t> publish_commit_sequence(Database& db);

}  // namespace zq
