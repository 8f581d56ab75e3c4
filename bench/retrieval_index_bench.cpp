// The costs a persistent retrieval index adds: opening a workspace whose full-text index holds
// 10,000 documents (every open rebuilds the index from its table and compares it with the stored
// envelope), and one autocommitted INSERT into the indexed table of 10,000 rows, in memory and
// on a workspace (the insert runs in a transaction of its own, keeps the index current and
// publishes a new envelope). The table stays at 10,000 rows: each timed INSERT is undone by an
// untimed DELETE.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/txn/transaction.h"
#include "engine/query/parser.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRows = 10000;

void run(zq::Database& db, const std::string& sql) {
  auto statement = zq::parse_statement(sql);
  if (!statement) std::abort();
  auto result = zq::execute_statement(db, std::move(*statement), nullptr);
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), zq::format_error(result.error()).c_str());
    std::abort();
  }
}

// A sentence of some 60 words drawn from a vocabulary of a few thousand.
std::string document_text(int64_t n) {
  std::string text;
  uint64_t x = static_cast<uint64_t>(n) * 2654435761u + 1;
  for (int w = 0; w < 60; ++w) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    text += "w" + std::to_string((x >> 33) % 5000) + " ";
  }
  return text;
}

std::string insert_sql(int64_t n) {
  return "INSERT INTO docs VALUES (" + std::to_string(n) + ", '" + document_text(n) + "')";
}

// Fills `db` with the table and its index, in one transaction.
void fill(zq::Database& db) {
  run(db, "CREATE TABLE docs (id, body)");
  if (!zq::begin_transaction(db)) std::abort();
  for (int64_t n = 0; n < kRows; ++n) run(db, insert_sql(n));
  run(db, "CREATE INDEX docs_ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  if (!zq::commit_transaction(db)) std::abort();
}

void BM_OpenWorkspaceWithFullIndex(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path ws = scratch.path() / "ws";
  {
    auto db = zq::open_workspace(ws);
    if (!db) std::abort();
    fill(*db);
  }
  for (auto _ : state) {
    auto db = zq::open_workspace(ws);
    if (!db || db->retrieval_indexes.at("docs_ft").sources.size() != kRows) std::abort();
  }
}
BENCHMARK(BM_OpenWorkspaceWithFullIndex)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_AutocommitInsertIntoIndexedTable(benchmark::State& state) {
  const bool workspace = state.range(0) != 0;
  const zq::bench::ScratchDir scratch;
  std::optional<zq::Database> db;
  if (workspace) {
    auto opened = zq::open_workspace(scratch.path() / "ws");
    if (!opened) std::abort();
    db = std::move(*opened);
  } else {
    db = zq::open_memory();
  }
  fill(*db);
  run(*db, "DELETE FROM docs WHERE id = 0");
  for (auto _ : state) {
    run(*db, insert_sql(0));
    state.PauseTiming();
    run(*db, "DELETE FROM docs WHERE id = 0");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AutocommitInsertIntoIndexedTable)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("workspace")
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
