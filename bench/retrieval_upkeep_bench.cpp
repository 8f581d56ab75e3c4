// One autocommitted INSERT into a table of 10,000 rows (9,999 and the new one) that carries a persistent full-text index,
// in memory and on a workspace (commit log off and on), against the same INSERT into the table
// without the index. Each INSERT runs in a transaction of its own: BEGIN, the row, the upkeep of
// the index (one document added), COMMIT with its publish (the changed index encoded and stored).
// The last case times the open of a workspace holding the full-size index, which rebuilds it from
// the table and compares it with its stored envelope.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "scratch_dir.h"
#include "engine/query/parser.h"

namespace {

namespace fs = std::filesystem;

// One row short of the 10,000 documents an index may hold, so the timed INSERT fits.
constexpr int64_t kRows = 9999;

void must_run(zq::Database& db, const std::string& sql) {
  auto statement = zq::parse_statement(sql);
  if (!statement) std::abort();
  auto result = zq::execute_statement(db, std::move(*statement), nullptr);
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(),
                 zq::format_error(result.error()).c_str());
    std::abort();
  }
}

// 9,999 documents of a dozen words drawn from a vocabulary of about 2,000.
void fill(zq::Database& db) {
  must_run(db, "CREATE TABLE docs (id, body)");
  must_run(db, "BEGIN");
  std::string values;
  for (int64_t n = 0; n < kRows; ++n) {
    std::string body;
    for (int64_t w = 0; w < 12; ++w) body += " w" + std::to_string((n * 7 + w * 131) % 2003);
    values += (values.empty() ? "" : ",") + ("(" + std::to_string(n) + ",'" + body + "')");
    if (values.size() > 50000 || n == kRows - 1) {
      must_run(db, "INSERT INTO docs VALUES " + values);
      values.clear();
    }
  }
  must_run(db, "COMMIT");
}

void index(zq::Database& db) {
  must_run(db, "CREATE INDEX ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
}

// Arguments: storage (0 memory, 1 workspace, 2 workspace with the commit log), indexed (0/1).
void BM_AutocommittedInsert(benchmark::State& state) {
  const int64_t storage = state.range(0);
  const bool indexed = state.range(1) != 0;
  const zq::bench::ScratchDir scratch;
  auto opened = storage == 0 ? zq::Result<zq::Database>(zq::open_memory())
                             : zq::open_workspace(scratch.path() / "ws");
  if (!opened) std::abort();
  zq::Database& db = *opened;
  if (storage == 2 && !zq::enable_commit_log(db, {})) std::abort();
  fill(db);
  if (indexed) index(db);
  int64_t next = kRows;
  for (auto _ : state) {
    must_run(db, "INSERT INTO docs VALUES (" + std::to_string(next++) +
                                ", 'one more document about a fox')");
    // The index holds at most 10,000 documents: take the row out again, untimed.
    state.PauseTiming();
    must_run(db, "DELETE FROM docs WHERE id = " + std::to_string(next - 1));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutocommittedInsert)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

void BM_OpenWorkspaceWithFullIndex(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  const zq::bench::ScratchDir scratch;
  {
    auto db = zq::open_workspace(scratch.path() / "ws");
    if (!db) std::abort();
    fill(*db);
    if (indexed) index(*db);
  }
  for (auto _ : state) {
    auto db = zq::open_workspace(scratch.path() / "ws");
    if (!db) std::abort();
    benchmark::DoNotOptimize(db->retrieval_indexes.size());
  }
}
BENCHMARK(BM_OpenWorkspaceWithFullIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
