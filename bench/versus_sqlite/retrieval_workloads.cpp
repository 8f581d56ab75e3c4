/*
 * Loads the same generated rows into an in-memory ZanQuill database and into either a SQLite FTS5
 * table or a float array, then times ranked top-10 searches on both sides. run_retrieval_workloads
 * passes the requested groups to full_text_workloads and vector_workloads. Each of these loads its
 * rows inside one transaction and builds any persistent index before timing starts. It then times
 * each query pair with median_seconds over `repeat` runs. Hit counts come from the JSON that
 * zq_retrieve returns on one side and from the stepped result rows or the top-k size on the other.
 */
#include "versus_sqlite/retrieval_workloads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "versus_sqlite/bench_failure.h"
#include "versus_sqlite/text_generator.h"
#include "zanquill.h"

namespace bench {

namespace {

// Components per vector, shared by make_vectors, vector_text, plain_top10 and the VECTOR index
// definition, so all four agree on the row shape.
constexpr size_t kDimensions = 384;

void sq_ok(int rc, sqlite3* db, const std::string& what) {
  // SQLITE_DONE and SQLITE_ROW also pass, so sqlite3_step results can go through the same check;
  // any other code ends the run through die with SQLite's message.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) die(what + ": " + sqlite3_errmsg(db));
}

double median_seconds(int repeat, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // Middle of the sorted run times: with repeat 3 this is index 1; with repeat 4 it is index 2,
  // the upper of the two middle values. Needs repeat of at least 1.
  return times[times.size() / 2];
}

// Counts the hit objects of a JSON array of hits.
uint64_t count_hits(const char* json) {
  uint64_t hits = 0;
  // Counts every '{' in the string as one hit object.
  for (const char* p = json; *p != '\0'; ++p) hits += *p == '{';
  return hits;
}

uint64_t zq_retrieve_hits(ZqDatabase* db, const std::string& request) {
  // The returned string belongs to the caller and is freed after counting; a null result stops the
  // run through zq_ok.
  char* json = zq_retrieve(db, request.c_str());
  zq_ok(json != nullptr, "zq_retrieve");
  const uint64_t hits = count_hits(json);
  zq_string_free(json);
  return hits;
}

void zq_exec(ZqDatabase* db, const char* sql) {
  // Only success matters here; the result JSON is discarded and the SQL text serves as the error
  // label.
  char* json = zq_query(db, sql);
  zq_ok(json != nullptr, sql);
  zq_string_free(json);
}

// The word of the generated documents whose document frequency ranks `rank` (0 = most common),
// ties by the word's position in the vocabulary.
std::string word_of_frequency_rank(uint64_t documents, size_t rank) {
  // A fresh generator starts from the same fixed state as the one that filled the tables, so it
  // reproduces exactly the inserted documents.
  TextGenerator generator;
  std::unordered_map<std::string, uint64_t> frequency;
  for (uint64_t id = 0; id < documents; ++id) {
    // Collects words per document so that each document adds at most one to a word's count, giving
    // document frequency rather than occurrences.
    std::unordered_set<std::string> seen;
    const std::string text = generator.document(id);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find_first_of(" ,", start);
      if (end == std::string::npos) end = text.size();
      // Splits on spaces and commas; in "ka, lo" the comma and the space yield an empty token
      // between them, which the end > start test drops.
      if (end > start) seen.insert(text.substr(start, end - start));
      start = end + 1;
    }
    for (const std::string& word : seen) ++frequency[word];
  }
  std::vector<std::pair<uint64_t, std::string>> ranked;
  for (auto& [word, count] : frequency) ranked.emplace_back(count, word);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // A rank past the last distinct word is clamped to the least frequent word.
  return ranked.at(std::min(rank, ranked.size() - 1)).second;
}

// One timed FTS5 top-10 (rowid and bm25 of each hit read back); returns the hit count.
uint64_t fts5_top10(sqlite3* sq, sqlite3_stmt* search, const std::string& query) {
  // SQLITE_TRANSIENT makes SQLite copy the query, so the caller's string need not outlive the step
  // loop.
  sqlite3_bind_text(search, 1, query.c_str(), -1, SQLITE_TRANSIENT);
  uint64_t hits = 0;
  int rc;
  double sink = 0;
  while ((rc = sqlite3_step(search)) == SQLITE_ROW) {
    ++hits;
    // Both columns of every hit are read and folded into sink, which feeds the return value, so
    // the timing includes reading the rowid and bm25 score.
    sink += static_cast<double>(sqlite3_column_int64(search, 0)) + sqlite3_column_double(search, 1);
  }
  sq_ok(rc, sq, "search");
  // Resetting lets the same prepared statement be rebound and stepped again on the next repeat.
  sqlite3_reset(search);
  return hits + (sink == -1.0 ? 1 : 0);
}

std::string full_text_request(const std::string& query, const std::string& index) {
  std::string request = R"({"kind":"full_text","sql":"SELECT id, body FROM docs","id_column":"id",)"
                        R"("text_columns":["body"],"query":")" +
                        query + R"(","limit":10)";
  // No index name means ZanQuill builds its transient corpus from the SELECT on each request; a
  // name makes it search the persistent index.
  if (!index.empty()) request += R"(,"index":")" + index + '"';
  return request + '}';
}

std::vector<RetrievalTiming> full_text_workloads(uint64_t documents, int repeat, bool transient,
                                                 bool named) {
  ZqDatabase* zq = zq_open_memory();
  sqlite3* sq = nullptr;
  sq_ok(sqlite3_open(":memory:", &sq), sq, "sqlite3_open");
  zq_exec(zq, "CREATE TABLE docs (id, body)");
  char* message = nullptr;
  // This fails when the linked SQLite lacks FTS5, and the run stops with SQLite's message.
  if (sqlite3_exec(sq, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr,
                   &message) != SQLITE_OK) {
    die(std::string("SQLite without its full-text extension: ") + (message ? message : ""));
  }
  // Same rows on both sides; SQLite's index is built here, outside the timing.
  zq_ok(zq_begin_transaction(zq) != 0, "BEGIN");
  sq_ok(sqlite3_exec(sq, "BEGIN", nullptr, nullptr, nullptr), sq, "BEGIN");
  {
    ZqStatement* insert = zq_prepare(zq, "INSERT INTO docs VALUES (?, ?)");
    zq_ok(insert != nullptr, "prepare");
    sqlite3_stmt* sq_insert = nullptr;
    sq_ok(sqlite3_prepare_v2(sq, "INSERT INTO docs (rowid, body) VALUES (?, ?)", -1, &sq_insert,
                             nullptr),
          sq, "prepare");
    TextGenerator generator;
    for (uint64_t id = 0; id < documents; ++id) {
      const std::string text = generator.document(id);
      const std::string params = id_text_params(id, text);
      char* done = zq_stmt_execute(insert, zq, params.c_str());
      zq_ok(done != nullptr, "INSERT");
      zq_string_free(done);
      // The SQLite rowid is set to the same id as the ZanQuill row, so both sides rank the same
      // identifiers.
      sqlite3_bind_int64(sq_insert, 1, static_cast<sqlite3_int64>(id));
      sqlite3_bind_text(sq_insert, 2, text.c_str(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
      sq_ok(sqlite3_step(sq_insert), sq, "INSERT");
      sqlite3_reset(sq_insert);
    }
    zq_stmt_close(insert);
    sqlite3_finalize(sq_insert);
  }
  zq_ok(zq_commit_transaction(zq) != 0, "COMMIT");
  sq_ok(sqlite3_exec(sq, "COMMIT", nullptr, nullptr, nullptr), sq, "COMMIT");

  TextGenerator vocabulary;
  // word(0) is "the", which the generator's skew makes most common. "quetzalcoatlus" occurs only
  // in documents whose id % 1000 is 7, so 10,000 documents contain 10 of them.
  const std::pair<std::string, std::string> queries[] = {
      {"common term", vocabulary.word(0)},
      {"rare term", "quetzalcoatlus"},
      {"three terms", vocabulary.word(10) + " " + vocabulary.word(11) + " " + vocabulary.word(12)},
  };
  sqlite3_stmt* search = nullptr;
  sq_ok(sqlite3_prepare_v2(
            sq, "SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 10",
            -1, &search, nullptr),
        sq, "prepare search");
  std::vector<RetrievalTiming> rows;
  const auto time_both = [&](std::string label, const std::string& request,
                             const std::string& query) {
    RetrievalTiming row{std::move(label)};
    // Each repeat overwrites the hit count, so the count kept is from the last run; one SQLite
    // search statement serves every label.
    row.zq_seconds = median_seconds(repeat, [&] { row.zq_hits = zq_retrieve_hits(zq, request); });
    row.peer_seconds =
        median_seconds(repeat, [&] { row.peer_hits = fts5_top10(sq, search, query); });
    rows.push_back(std::move(row));
  };
  if (transient) {
    for (const auto& [label, query] : queries) {
      time_both("full-text top-10, " + label + ", index built per request (FTS5)",
                full_text_request(query, ""), query);
    }
  }
  if (named) {
    // The persistent index is built here, outside the timing, as SQLite's was.
    zq_exec(zq, "CREATE INDEX docs_text ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
    const std::pair<std::string, std::string> named_queries[] = {
        {"very common term", vocabulary.word(0)},
        {"term of frequency rank 500", word_of_frequency_rank(documents, 500)},
        {"rare term", "quetzalcoatlus"},
    };
    for (const auto& [label, query] : named_queries) {
      time_both("named full-text top-10, " + label + " (FTS5)",
                full_text_request(query, "docs_text"), query);
    }
  }
  sqlite3_finalize(search);
  sqlite3_close(sq);
  zq_close(zq);
  return rows;
}

// The vectors: one decimal digit per component ("0.7"), so that 10,000 rows of 384 components
// stay inside the 16 MiB a retrieval SELECT may materialize.
std::vector<float> make_vectors(uint64_t documents) {
  std::vector<float> vectors(documents * kDimensions);
  // Xorshift from a fixed seed, so every call yields the same vectors; state % 10 / 10 gives 0.0
  // to 0.9, for example 7 becomes 0.7.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (float& component : vectors) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    component = static_cast<float>(state % 10) / 10.0f;
  }
  return vectors;
}

std::string vector_text(const float* components) {
  std::string text = "[";
  char buffer[16];
  for (size_t i = 0; i < kDimensions; ++i) {
    // %.1f prints each one-decimal component as generated ("0.7"), and the first one gets no
    // leading comma; at most a few characters fit easily in the 16-byte buffer.
    std::snprintf(buffer, sizeof buffer, i ? ",%.1f" : "%.1f", static_cast<double>(components[i]));
    text += buffer;
  }
  text += ']';
  return text;
}

// The floor: squared Euclidean distances in double over the float array, then the 10 nearest.
uint64_t plain_top10(const std::vector<float>& vectors, const std::vector<float>& query) {
  const size_t n = vectors.size() / kDimensions;
  // Each pair holds (distance, row), so partial_sort orders by distance and breaks ties by lower
  // row.
  std::vector<std::pair<double, size_t>> distances(n);
  for (size_t row = 0; row < n; ++row) {
    const float* v = &vectors[row * kDimensions];
    double sum = 0;
    for (size_t i = 0; i < kDimensions; ++i) {
      const double d = static_cast<double>(v[i]) - static_cast<double>(query[i]);
      sum += d * d;
    }
    distances[row] = {sum, row};
  }
  // Fewer than 10 rows gives k = n. Only k is returned, but the distances and the partial sort are
  // the work being timed.
  const size_t k = std::min<size_t>(10, n);
  std::partial_sort(distances.begin(), distances.begin() + static_cast<ptrdiff_t>(k),
                    distances.end());
  return k;
}

std::string vector_request(const std::vector<float>& query, const std::string& index) {
  std::string request = R"({"kind":"vector","sql":"SELECT id, emb FROM vecs","id_column":"id",)"
                        R"("vector_column":"emb","query":)" +
                        vector_text(query.data()) + R"(,"metric":"squared_euclidean","limit":10)";
  if (!index.empty()) request += R"(,"index":")" + index + '"';
  return request + '}';
}

std::vector<RetrievalTiming> vector_workloads(uint64_t documents, int repeat, bool transient,
                                              bool named) {
  const std::vector<float> vectors = make_vectors(documents);
  ZqDatabase* zq = zq_open_memory();
  zq_exec(zq, "CREATE TABLE vecs (id, emb)");
  zq_ok(zq_begin_transaction(zq) != 0, "BEGIN");
  ZqStatement* insert = zq_prepare(zq, "INSERT INTO vecs VALUES (?, ?)");
  zq_ok(insert != nullptr, "prepare");
  for (uint64_t id = 0; id < documents; ++id) {
    const std::string params = id_text_params(id, vector_text(&vectors[id * kDimensions]));
    char* done = zq_stmt_execute(insert, zq, params.c_str());
    zq_ok(done != nullptr, "INSERT");
    zq_string_free(done);
  }
  zq_stmt_close(insert);
  zq_ok(zq_commit_transaction(zq) != 0, "COMMIT");

  // The query is row 17's own vector, so its nearest hit is at distance 0; this needs at least 18
  // documents.
  const std::vector<float> query(vectors.begin() + 17 * kDimensions,
                                 vectors.begin() + 18 * kDimensions);
  const std::string shape = std::to_string(documents) + " x " + std::to_string(kDimensions);
  std::vector<RetrievalTiming> rows;
  const auto time_both = [&](std::string label, const std::string& request) {
    RetrievalTiming row{std::move(label)};
    row.zq_seconds = median_seconds(repeat, [&] { row.zq_hits = zq_retrieve_hits(zq, request); });
    // Each repeat recomputes all n distances over the whole array, a full pass over memory every
    // time.
    row.peer_seconds = median_seconds(repeat, [&] { row.peer_hits = plain_top10(vectors, query); });
    rows.push_back(std::move(row));
  };
  if (transient) {
    time_both("vector top-10, " + shape + ", index built per request (plain loop)",
              vector_request(query, ""));
  }
  if (named) {
    // Built outside the timing.
    zq_exec(zq, ("CREATE INDEX vecs_emb ON vecs USING VECTOR (emb) WITH (id_column = 'id', "
                 "dimensions = " +
                 std::to_string(kDimensions) + ", metric = 'squared_euclidean')")
                    .c_str());
    time_both("named vector top-10, " + shape + " (plain loop)", vector_request(query, "vecs_emb"));
  }
  zq_close(zq);
  return rows;
}

}  // namespace

std::vector<RetrievalTiming> run_retrieval_workloads(uint64_t documents, int repeat,
                                                     const RetrievalGroups& groups) {
  std::vector<RetrievalTiming> rows;
  // Full-text rows come first and vector rows are appended after them, which fixes the order of
  // the results.
  if (groups.fulltext || groups.named_fulltext) {
    rows = full_text_workloads(documents, repeat, groups.fulltext, groups.named_fulltext);
  }
  if (groups.vector || groups.named_vector) {
    for (RetrievalTiming& row :
         vector_workloads(documents, repeat, groups.vector, groups.named_vector)) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace bench
