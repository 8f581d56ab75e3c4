// Side-by-side retrieval workloads: ranked top-10 searches over 10,000 rows through zq_retrieve,
// against SQLite's full-text extension on the same rows (index built outside the timing) and
// against a plain loop computing the same vector distances over a float array (the memory
// bandwidth floor).
//
// ZanQuill rebuilds its transient corpus or vector index from the SELECT's rows on every
// request, so its times include reading the rows; the peers search a prepared index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct RetrievalTiming {
  std::string workload;
  double zq_seconds = 0;
  double peer_seconds = 0;
  uint64_t zq_hits = 0;
  uint64_t peer_hits = 0;
};

// `documents` rows of generated English-like text and as many 384-component vectors; each
// search runs `repeat` times and the median is kept. `fulltext` and `vector` choose the groups.
std::vector<RetrievalTiming> run_retrieval_workloads(uint64_t documents, int repeat,
                                                     bool fulltext, bool vector);

}  // namespace bench
