// SELECT statements end to end (parse, execute_statement, scan, finishing stages) over stored
// in-memory tables: t of one million rows and u of 100,000 rows. A full scan with a filter,
// GROUP BY into 1000 groups (streaming and materialized), ORDER BY ... LIMIT 10 by top-N over a
// scan and by the ordered index scan, the COUNT(*) envelope count, and joins of t with u: all
// one million rows by the equality join, and a filtered driving side by the indexed join.
// Times in ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "engine/query/parser.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int64_t kJoinedRows = 100000;

// t(id, g, u_id, price, name) with an index on id; u(id, label) with an index on id.
zq::Database& sample_database() {
  static zq::Database db = [] {
    zq::Database out = zq::open_memory();
    zq::Table t;
    t.columns = {"id", "g", "u_id", "price", "name"};
    t.column_indexes["id"];
    out.tables.emplace("t", std::move(t));
    zq::Table u;
    u.columns = {"id", "label"};
    u.column_indexes["id"];
    out.tables.emplace("u", std::move(u));

    uint64_t state = 88172645463325252ull;
    for (int64_t i = 0; i < kRows; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::vector<zq::Value> row = {
          zq::Value::integer(i), zq::Value::integer(static_cast<int64_t>(state % 1000)),
          zq::Value::integer(static_cast<int64_t>((state >> 10) % kJoinedRows)),
          zq::Value::decimal(static_cast<zq::i128>(state % 100000000)),
          zq::Value::text("name " + std::to_string(state % 5000))};
      if (!zq::append_row(out, "t", std::move(row))) std::abort();
    }
    for (int64_t i = 0; i < kJoinedRows; ++i) {
      std::vector<zq::Value> row = {zq::Value::integer(i),
                                    zq::Value::text("label " + std::to_string(i))};
      if (!zq::append_row(out, "u", std::move(row))) std::abort();
    }
    return out;
  }();
  return db;
}

void run_select(benchmark::State& state, const std::string& sql) {
  zq::Database& db = sample_database();
  const zq::Statement statement = zq::parse_statement(sql).value();
  size_t rows = 0;
  for (auto _ : state) {
    auto result = zq::execute_statement(db, statement, nullptr);
    if (!result) {
      state.SkipWithError(zq::format_error(result.error()).c_str());
      return;
    }
    rows = std::get<zq::RowsResult>(*result).rows.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["result_rows"] = static_cast<double>(rows);
}

void BM_FullScanWithFilter(benchmark::State& state) {
  run_select(state, "SELECT id, price FROM t WHERE price > 95.000000 AND g < 500");
}
BENCHMARK(BM_FullScanWithFilter)->Unit(benchmark::kMillisecond);

void BM_GroupBy1000Streaming(benchmark::State& state) {
  run_select(state, "SELECT g, COUNT(*), SUM(price), AVG(price), MIN(name) FROM t GROUP BY g");
}
BENCHMARK(BM_GroupBy1000Streaming)->Unit(benchmark::kMillisecond);

void BM_GroupBy1000Materialized(benchmark::State& state) {
  run_select(state, "SELECT g, COUNT(*), SUM(price), AVG(price) FROM t WHERE id >= 0 GROUP BY g");
}
BENCHMARK(BM_GroupBy1000Materialized)->Unit(benchmark::kMillisecond);

void BM_OrderByLimit10TopN(benchmark::State& state) {
  run_select(state, "SELECT id, price FROM t ORDER BY price DESC LIMIT 10");
}
BENCHMARK(BM_OrderByLimit10TopN)->Unit(benchmark::kMillisecond);

void BM_OrderByLimit10OrderedIndexScan(benchmark::State& state) {
  run_select(state, "SELECT id, price FROM t ORDER BY id DESC LIMIT 10");
}
BENCHMARK(BM_OrderByLimit10OrderedIndexScan)->Unit(benchmark::kMillisecond);

void BM_CountStarEnvelopes(benchmark::State& state) {
  run_select(state, "SELECT COUNT(*) FROM t");
}
BENCHMARK(BM_CountStarEnvelopes)->Unit(benchmark::kMillisecond);

void BM_Join1Mx100kEqualityJoin(benchmark::State& state) {
  run_select(state, "SELECT t.id, u.label FROM t JOIN u ON t.u_id = u.id");
}
BENCHMARK(BM_Join1Mx100kEqualityJoin)->Unit(benchmark::kMillisecond);

void BM_Join1Mx100kLeftJoin(benchmark::State& state) {
  run_select(state, "SELECT t.id, u.label FROM t LEFT JOIN u ON t.u_id = u.id");
}
BENCHMARK(BM_Join1Mx100kLeftJoin)->Unit(benchmark::kMillisecond);

void BM_JoinFilteredDrivingIndexedJoin(benchmark::State& state) {
  run_select(state, "SELECT t.id, u.label FROM t JOIN u ON t.u_id = u.id WHERE t.g = 7");
}
BENCHMARK(BM_JoinFilteredDrivingIndexedJoin)->Unit(benchmark::kMillisecond);

}  // namespace
