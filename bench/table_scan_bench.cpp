// Table storage at scale: one million row appends into an in-memory database, then scans of the
// million versions (the envelope count of COUNT(*) and a filtered match collection), each
// reported in rows per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/access/table_scans.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "engine/query/parser.h"
#include "engine/query/statement.h"

namespace {

constexpr int64_t kRows = 1000000;

std::vector<zq::Value> sample_row(int64_t n) {
  // An integer, a short inline text and a decimal: about 60 bytes stored.
  return {zq::Value::integer(n), zq::Value::text("name-" + std::to_string(n % 1000)),
          zq::Value::decimal(static_cast<zq::i128>(n) * 1500000)};
}

zq::Database make_table() {
  zq::Database db = zq::open_memory();
  zq::Table table;
  table.columns = {"id", "name", "price"};
  db.tables.emplace("items", std::move(table));
  return db;
}

void append_rows(zq::Database& db, int64_t count) {
  for (int64_t n = 0; n < count; ++n) {
    if (!zq::append_row(db, "items", sample_row(n))) std::abort();
  }
}

// The database every scan reads, built once.
zq::Database& filled_database() {
  static std::unique_ptr<zq::Database> db = [] {
    auto d = std::make_unique<zq::Database>(make_table());
    append_rows(*d, kRows);
    return d;
  }();
  return *db;
}

zq::Predicate where(const std::string& text) {
  auto statement = zq::parse_statement("DELETE FROM items WHERE " + text);
  if (!statement) std::abort();
  return statement->get_if<zq::Statement::Delete>()->predicate;
}

void BM_AppendMillionRows(benchmark::State& state) {
  for (auto _ : state) {
    zq::Database db = make_table();
    append_rows(db, kRows);
    benchmark::DoNotOptimize(db.clock);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendMillionRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CountVisibleRows(benchmark::State& state) {
  zq::Database& db = filled_database();
  for (auto _ : state) {
    auto count = zq::scan_table_chain(db, "items", std::nullopt, nullptr);
    if (!count || *count != static_cast<uint64_t>(kRows)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CountVisibleRows)->Unit(benchmark::kMillisecond);

void BM_FilteredScan(benchmark::State& state) {
  zq::Database& db = filled_database();
  // About 1 row in 1000 matches.
  const zq::Predicate predicate = where("name = 'name-7' AND price BETWEEN 0 AND 1000000000");
  for (auto _ : state) {
    auto matches = zq::collect_matching_row_addresses(db, "items", predicate, db.clock, nullptr);
    if (!matches || matches->empty()) std::abort();
    benchmark::DoNotOptimize(matches->data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilteredScan)->Unit(benchmark::kMillisecond);

}  // namespace
