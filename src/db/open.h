// The ways a Database comes to be: open_memory (nothing on disk).
#pragma once

#include "db/database.h"

namespace zq {

// An empty in-memory database: a Memory page store, a memory blob store, no workspace, clock 0,
// format version 1, every publication flag off. Cannot fail.
Database open_memory();

}  // namespace zq
