// Journaled commits against the flush rate of the same disk, next to one 4 KiB write + flush in a
// loop, so the cost per commit shows as a multiple of the disk's flush latency:
//   - BM_JournaledCommit: the page journal alone, a transaction that overwrites one page (BEGIN's
//     journal preparation, the undo capture, the atomic publish of chunk files and manifest, the
//     commit into the log);
//   - BM_StatementCommit: one single-row INSERT through parse_statement and execute_statement on
//     a logged workspace, i.e. a whole automatic transaction with its catalog publishes;
//   - BM_MarkerCommit: BEGIN, one INSERT, COMMIT on a workspace with the commit log off (the
//     backup copy and recovery marker), over a small table.
// Run: build/bench/page_journal_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/endian.h"
#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "db/txn/transaction.h"
#include "engine/query/parser.h"
#include "journal/commit_log_history.h"
#include "journal/page_journal.h"
#include "platform/durable.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "scratch_dir.h"
#include "storage/chunk_store.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPages = 64;

using bench::ScratchDir;

// A format-8 logged manifest of about the size of a small catalog.
std::string manifest_text(uint64_t sequence) {
  std::string out = "{\"format_version\":8,\"clock\":" + std::to_string(sequence) +
                    ",\"commit_sequence\":" + std::to_string(sequence) +
                    ",\"logged_workspace\":true,\"page_count\":" + std::to_string(kPages) +
                    ",\"cas_hashes\":[],\"notes\":\"";
  out.append(2000, 'x');
  return out + "\"}";
}

Status write_manifest(const fs::path& ws, uint64_t sequence) {
  const std::string text = manifest_text(sequence);
  return write_file_atomically(
      ws / "zq_manifest.json",
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void BM_FlushedPageWrite(benchmark::State& state) {
  ScratchDir dir;
  Result<File> file = File::create_truncate(dir.path() / "pages");
  if (!file) std::abort();
  std::vector<uint8_t> page(kPageSize, 0x5a);
  uint64_t i = 0;
  for (auto _ : state) {
    if (!file->write_at((i++ % kPages) * kPageSize, page) || !file->flush()) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushedPageWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_JournaledCommit(benchmark::State& state) {
  ScratchDir dir;
  const fs::path& ws = dir.path();
  Result<DevelopmentStore> store = DevelopmentStore::create_chunk_directory(ws);
  if (!store) std::abort();
  Page page{};
  for (uint64_t id = 0; id < kPages; ++id) {
    store->allocate_page_id();
    store_u64(page.data(), id);
    if (!store->write_chunk_page(id, page)) std::abort();
  }
  if (!store->sync_chunk_files() || !write_manifest(ws, 0)) std::abort();
  const CommitLogLimits limits{1u << 24, 1u << 30, 65536};

  uint64_t sequence = 0;
  uint64_t flushes = 0;
  for (auto _ : state) {
    ++sequence;
    ScopedFaultInjection counting;  // counts the flushes; arms nothing
    if (!prepare_page_journal(*store, limits)) std::abort();
    store_u64(page.data() + 8, sequence);
    if (!store->write_chunk_page(sequence % kPages, page)) std::abort();
    if (!store->sync_chunk_files() || !write_manifest(ws, sequence)) std::abort();
    if (!commit_page_journal(*store)) std::abort();
    flushes += counting.count(FaultOp::Fsync);
    if (sequence % 1000 == 0) {
      state.PauseTiming();
      if (!prune_commit_log(ws, sequence)) std::abort();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["flushes_per_commit"] =
      benchmark::Counter(static_cast<double>(flushes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_JournaledCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void run_or_abort(Database& db, const std::string& sql) {
  Result<Statement> statement = parse_statement(sql);
  if (!statement || !execute_statement(db, std::move(*statement), nullptr)) std::abort();
}

void BM_StatementCommit(benchmark::State& state) {
  ScratchDir dir;
  Result<Database> db = open_workspace(dir.path() / "ws");
  if (!db || !enable_commit_log(*db, CommitLogLimits{1u << 24, 1u << 30, 65536})) std::abort();
  run_or_abort(*db, "CREATE TABLE t (a, b)");
  uint64_t i = 0;
  uint64_t flushes = 0;
  for (auto _ : state) {
    ScopedFaultInjection counting;  // counts the flushes; arms nothing
    run_or_abort(*db, "INSERT INTO t VALUES (" + std::to_string(++i) + ", 'row')");
    flushes += counting.count(FaultOp::Fsync);
    if (i % 1000 == 0) {
      state.PauseTiming();
      Result<CommitLogStatus> status = get_commit_log_status(*db);
      if (!status || !prune_changes(*db, status->head_sequence)) std::abort();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["flushes_per_commit"] =
      benchmark::Counter(static_cast<double>(flushes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StatementCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MarkerCommit(benchmark::State& state) {
  ScratchDir dir;
  Result<Database> db = open_workspace(dir.path() / "ws");
  if (!db) std::abort();
  run_or_abort(*db, "CREATE TABLE t (a, b)");
  uint64_t i = 0;
  uint64_t flushes = 0;
  for (auto _ : state) {
    ScopedFaultInjection counting;
    if (!begin_transaction(*db)) std::abort();
    run_or_abort(*db, "INSERT INTO t VALUES (" + std::to_string(++i) + ", 'row')");
    if (!commit_transaction(*db)) std::abort();
    flushes += counting.count(FaultOp::Fsync);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["flushes_per_commit"] =
      benchmark::Counter(static_cast<double>(flushes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MarkerCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zq
