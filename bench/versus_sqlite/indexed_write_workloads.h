// Side-by-side writes to a table with a persistent full-text index: autocommitted INSERTs into a
// table of `documents` - 200 indexed rows (in memory, on a workspace without the commit log and on
// one with it), CREATE INDEX over `documents` rows in memory and on a workspace, and the reopen
// of a workspace with the index. The rows are those of the retrieval workloads
// (versus_sqlite/text_generator.h); every index a write row needs is built outside its timing.
//
// Labels: "#n" is the nth autocommitted INSERT after the index was built; "ws no log" and "ws +
// log" a workspace without and with the commit log. The peer is SQLite's full-text extension on the same rows: an in-memory table for the memory
// rows, a file with a rollback journal (synchronous=FULL) for the workspace without the commit
// log and one in WAL mode (synchronous=FULL) for the workspace with it; CREATE INDEX is timed
// against an external-content full-text table's rebuild. The reopen row compares the reopen of
// the same workspace without its index instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "versus_sqlite/retrieval_workloads.h"

namespace bench {

// `repeat` runs of each CREATE INDEX and reopen (the median kept); scratch files under `dir`.
std::vector<RetrievalTiming> run_indexed_write_workloads(uint64_t documents, int repeat,
                                                         const std::filesystem::path& dir);

}  // namespace bench
