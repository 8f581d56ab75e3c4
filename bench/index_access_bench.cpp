// Index access at scale: one million INSERT statements into an in-memory table whose `id` is a
// PRIMARY KEY (so every row passes the UNIQUE probe and enters the id index), inside one
// explicit transaction; then point lookups by id and range scans over 100 ids, each statement
// parsed and run through execute_statement. Reported as rows per second and microseconds per
// lookup. Where this build has no transactions yet, the inserts run without one (the label
// says so).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "engine/query/parser.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int64_t kLookups = 100000;
constexpr int64_t kRanges = 1000;
constexpr int64_t kRangeWidth = 100;

zq::QueryResult run(zq::Database& db, const std::string& sql) {
  auto statement = zq::parse_statement(sql);
  if (!statement) std::abort();
  auto result = zq::execute_statement(db, std::move(*statement), nullptr);
  if (!result) std::abort();
  return std::move(*result);
}

std::string insert_sql(int64_t n) {
  return "INSERT INTO items VALUES (" + std::to_string(n) + ", 'name-" + std::to_string(n % 1000) +
         "', " + std::to_string(n % 997) + ".25)";
}

// Fills a fresh database; true when the inserts ran inside one transaction.
bool fill(zq::Database& db) {
  run(db, "CREATE TABLE items (id INT PRIMARY KEY, name TEXT, price DECIMAL)");
  auto begin = zq::parse_statement("BEGIN");
  const bool in_transaction =
      static_cast<bool>(zq::execute_statement(db, std::move(*begin), nullptr));
  for (int64_t n = 0; n < kRows; ++n) run(db, insert_sql(n));
  if (in_transaction) run(db, "COMMIT");
  return in_transaction;
}

zq::Database& filled_database() {
  static std::unique_ptr<zq::Database> db = [] {
    auto d = std::make_unique<zq::Database>(zq::open_memory());
    fill(*d);
    return d;
  }();
  return *db;
}

void BM_InsertMillionRows(benchmark::State& state) {
  bool in_transaction = false;
  for (auto _ : state) {
    zq::Database db = zq::open_memory();
    in_transaction = fill(db);
  }
  state.SetLabel(in_transaction ? "one transaction" : "no transaction (not available)");
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertMillionRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PointLookupById(benchmark::State& state) {
  zq::Database& db = filled_database();
  std::mt19937_64 rng(7);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kLookups; ++i) {
      const int64_t id = static_cast<int64_t>(rng() % kRows);
      auto result = run(db, "SELECT * FROM items WHERE id = " + std::to_string(id));
      if (std::get<zq::RowsResult>(result).rows.size() != 1) std::abort();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double lookups = static_cast<double>(kLookups) * state.iterations();
  state.counters["rows/s"] = benchmark::Counter(lookups, benchmark::Counter::kIsRate);
  state.counters["us/lookup"] =
      benchmark::Counter(lookups / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PointLookupById)->Unit(benchmark::kMillisecond);

void BM_RangeScanById(benchmark::State& state) {
  zq::Database& db = filled_database();
  std::mt19937_64 rng(9);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kRanges; ++i) {
      const int64_t low = static_cast<int64_t>(rng() % (kRows - kRangeWidth));
      auto result = run(db, "SELECT * FROM items WHERE id BETWEEN " + std::to_string(low) +
                                " AND " + std::to_string(low + kRangeWidth - 1));
      if (std::get<zq::RowsResult>(result).rows.size() != kRangeWidth) std::abort();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double scans = static_cast<double>(kRanges) * state.iterations();
  state.counters["rows/s"] = benchmark::Counter(scans * kRangeWidth, benchmark::Counter::kIsRate);
  state.counters["us/scan"] = seconds * 1e6 / scans;
}
BENCHMARK(BM_RangeScanById)->Unit(benchmark::kMillisecond);

}  // namespace
