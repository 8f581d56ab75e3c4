// The costs of the vault's file layer against the database's size and the secret's kind: opening
// a vault (lock, read, key derivation, decryption, image import) and writing a change back (seal:
// image export, key derivation and encryption; then re-read and hash of the file, temporary file
// written and flushed, rename, directory flush), and the requests on top: a one-statement batch
// (the candidate copy by export and import, the statement, the seal and the write-back), the
// candidate copy alone, and a point query (a full scan; no disk, no cipher). Rows are (id,
// 24-byte text), so every text lives in the blob store. Argument 1 is 0 for a raw key, 1 for a
// passphrase.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/image/image.h"
#include "db/open/open.h"
#include "db/txn/transaction.h"
#include "db/write/row_writes.h"
#include "encryption/vault_handle.h"
#include "encryption/vault_image.h"
#include "encryption/vault_requests.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

zq::Secret bench_secret(int kind) {
  static const std::array<uint8_t, 32> key = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                              12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                              23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const std::string passphrase = "a benchmark passphrase";
  auto secret = kind == 0
                    ? zq::check_vault_secret(key.data(), key.size(), 0)
                    : zq::check_vault_secret(reinterpret_cast<const uint8_t*>(passphrase.data()),
                                             passphrase.size(), 1);
  if (!secret) std::abort();
  return std::move(*secret);
}

// Writes a vault of `rows` rows at `path`; the handle is closed again.
void make_vault(const fs::path& path, int64_t rows, int kind) {
  auto handle = zq::create_vault(path.string(), bench_secret(kind));
  if (!handle) std::abort();
  zq::Database db = zq::open_memory();
  zq::Table table;
  table.columns = {"id", "name"};
  db.tables.emplace("items", std::move(table));
  for (int64_t n = 0; n < rows; ++n) {
    std::string name = "item-name-" + std::to_string(1000000000 + n) + "-pad";
    if (!zq::append_row(db, "items", {zq::Value::integer(n), zq::Value::text(std::move(name))})) {
      std::abort();
    }
  }
  auto sealed = zq::seal_vault_image(db, (*handle)->secret);
  if (!sealed || !zq::write_back_vault(**handle, *sealed)) std::abort();
}

void BM_VaultOpen(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path path = scratch.path() / "bench.zqvault";
  const int kind = static_cast<int>(state.range(1));
  make_vault(path, state.range(0), kind);
  for (auto _ : state) {
    auto handle = zq::open_vault(path.string(), bench_secret(kind));
    if (!handle) std::abort();
    zq::drop_vault_handle(std::move(*handle));
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_VaultOpen)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_VaultSealAndWriteBack(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path path = scratch.path() / "bench.zqvault";
  const int kind = static_cast<int>(state.range(1));
  make_vault(path, state.range(0), kind);
  auto handle = zq::open_vault(path.string(), bench_secret(kind));
  if (!handle) std::abort();
  for (auto _ : state) {
    auto sealed = zq::seal_vault_image((*handle)->database.get(), (*handle)->secret);
    if (!sealed || !zq::write_back_vault(**handle, *sealed)) std::abort();
  }
}
BENCHMARK(BM_VaultSealAndWriteBack)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_VaultBatchOneStatement(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path path = scratch.path() / "bench.zqvault";
  const int kind = static_cast<int>(state.range(1));
  make_vault(path, state.range(0), kind);
  auto handle = zq::open_vault(path.string(), bench_secret(kind));
  if (!handle) std::abort();
  const char* request =
      R"j({"action":"batch","commands":[["INSERT INTO items VALUES (-1, 'added')"]]})j";
  for (auto _ : state) {
    if (!zq::handle_vault_request(handle->get(), request)) std::abort();
  }
}
BENCHMARK(BM_VaultBatchOneStatement)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The batch's candidate: export of the handle's database and import of the image.
void BM_VaultBatchCandidateCopy(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path path = scratch.path() / "bench.zqvault";
  make_vault(path, state.range(0), 0);
  auto handle = zq::open_vault(path.string(), bench_secret(0));
  if (!handle) std::abort();
  for (auto _ : state) {
    auto image = zq::export_image((*handle)->database.get());
    if (!image) std::abort();
    auto copy = zq::import_image(*image);
    if (!copy) std::abort();
  }
}
BENCHMARK(BM_VaultBatchCandidateCopy)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The batch's statement alone: one INSERT in a transaction of its own on a candidate copy (the
// copy is made outside the timing).
void BM_VaultBatchStatementInTransaction(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path path = scratch.path() / "bench.zqvault";
  make_vault(path, state.range(0), 0);
  auto handle = zq::open_vault(path.string(), bench_secret(0));
  if (!handle) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    auto image = zq::export_image((*handle)->database.get());
    if (!image) std::abort();
    auto copy = zq::import_image(*image);
    if (!copy) std::abort();
    state.ResumeTiming();
    const zq::Status ran = zq::run_in_transaction(*copy, [&]() -> zq::Status {
      return zq::run_vault_batch_statement(*copy, "INSERT INTO items VALUES (-1, 'added')", {});
    });
    if (!ran) std::abort();
  }
}
BENCHMARK(BM_VaultBatchStatementInTransaction)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_VaultQuery(benchmark::State& state) {
  const zq::bench::ScratchDir scratch;
  const fs::path path = scratch.path() / "bench.zqvault";
  const int kind = static_cast<int>(state.range(1));
  make_vault(path, state.range(0), kind);
  auto handle = zq::open_vault(path.string(), bench_secret(kind));
  if (!handle) std::abort();
  const std::string request = R"({"action":"query","sql":"SELECT name FROM items WHERE id = ?",)"
                              R"("params":[)" + std::to_string(state.range(0) / 2) + "]}";
  for (auto _ : state) {
    auto answer = zq::handle_vault_request(handle->get(), request.c_str());
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer->data());
  }
}
BENCHMARK(BM_VaultQuery)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
