// Autopublished single-row inserts on a workspace as the table grows: every insert outside a
// transaction ends with a whole-catalog publish (tail page to the cache, dirty pages written,
// zq_manifest.json rewritten in place), so the cost of rewriting the catalog on each write shows
// against the table's size. The second argument gives the table a UNIQUE column, whose column
// index the manifest carries in full. Each case runs 200 inserts, so the table stays near its size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/catalog/manifest.h"
#include "db/open/open.h"
#include "db/publish/publish.h"
#include "db/write/row_writes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<zq::Value> sample_row(int64_t n) {
  return {zq::Value::integer(n), zq::Value::text("name-" + std::to_string(n % 1000))};
}

void BM_AutopublishedInsert(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool indexed = state.range(1) != 0;
  const zq::bench::ScratchDir scratch;
  const fs::path& dir = scratch.path();
  {
    auto db = zq::open_workspace(dir / "ws");
    if (!db) std::abort();
    zq::Table table;
    table.columns = {"id", "name"};
    if (indexed) {
      table.unique_columns = {"id"};
      table.column_indexes["id"];
    }
    db->tables.emplace("items", std::move(table));
    // Fill without publishing each row, then publish once.
    db->autopublish = false;
    for (int64_t n = 0; n < rows; ++n) {
      if (!zq::append_row(*db, "items", sample_row(n))) std::abort();
    }
    if (!zq::publish_catalog(*db)) std::abort();
    db->autopublish = true;

    int64_t next = rows;
    for (auto _ : state) {
      if (!zq::append_row(*db, "items", sample_row(next++))) std::abort();
    }
    state.counters["manifest_bytes"] =
        static_cast<double>(fs::file_size(dir / "ws" / zq::kManifestFileName));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutopublishedInsert)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"rows", "unique"})
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
