// Side-by-side retrieval workloads: ranked top-10 searches over 10,000 rows through zq_retrieve,
// against SQLite's full-text extension on the same rows (index built outside the timing) and
// against a plain loop computing the same vector distances over a float array (the memory
// bandwidth floor).
//
// Two forms on the ZanQuill side. A request without an index name builds its transient corpus or
// vector index from the SELECT's rows on every request ("index built per request"), so its
// times include reading the rows and building the index, while the peers search a prepared one.
// A named request searches a persistent retrieval index (CREATE INDEX ... USING FULLTEXT or
// VECTOR, built outside the timing, as SQLite's is) over the rows its SELECT returns.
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

// The groups of workloads to run.
struct RetrievalGroups {
  bool fulltext = false;        // transient full text: common, rare and three terms
  bool vector = false;          // transient vector top-10
  bool named_fulltext = false;  // named full text: very common, frequency rank 500, rare term
  bool named_vector = false;    // named vector top-10
};

// `documents` rows of generated English-like text and as many 384-component vectors; each
// search runs `repeat` times and the median is kept.
std::vector<RetrievalTiming> run_retrieval_workloads(uint64_t documents, int repeat,
                                                     const RetrievalGroups& groups);

}  // namespace bench
