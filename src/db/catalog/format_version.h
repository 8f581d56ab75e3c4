// Format versions: the lowest format (1 to 8) that holds every feature a catalog uses, the gate
// every catalog passes before it is loaded, and the versions publish writes and the status
// report shows.
//
//   | level | feature                                                             |
//   |     1 | plain tables and rows                                               |
//   |     2 | column indexes in an image's index region (index_region,            |
//   |       | binary_indexes)                                                     |
//   |     3 | unique or not-null columns                                          |
//   |     4 | CHECK constraints or DEFAULT values                                 |
//   |     5 | cold pages or a compaction cursor                                   |
//   |     6 | (no feature)                                                        |
//   |     7 | a commit-log sequence anchor (commit_sequence)                      |
//   |     8 | persistent retrieval indexes, and the logging marker                |
//   |       | logged_workspace                                                    |
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "db/database.h"
#include "journal/manifest_meta.h"
#include "storage/table_storage.h"

namespace zq {

// In order: the retrieval catalog check; from version 8 on, `logged_workspace` present and equal
// to the presence of `commit_sequence` (Corruption "format-8 logging marker/sequence anchor
// mismatch"); the version within 1..8 (Corruption "unsupported workspace format version {};
// this build reads up to 8"); the version not below what the persisted features need
// (Corruption "workspace format version {} understates persisted features that require version
// {}").
Status check_workspace_format_version(const Manifest& manifest);

// The largest of `start`; 2 when any table has a column index; 3, 4 or 5 for unique or not-null
// columns, checks or defaults, cold pages.
uint16_t compute_table_format_version(const TableMap& tables, uint16_t start);

// The version publish writes: the handle's floor (at least 1; 8 with a retrieval index), raised
// by the tables' unique and not-null columns (3), checks and defaults (4) and cold pages (5), and
// to 2 when an index region is written.
uint16_t written_format_version(const Database& db, bool writes_index_region);

}  // namespace zq
