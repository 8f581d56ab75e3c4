// The executor's stages after the scan, over one million materialized rows: ORDER BY with LIMIT
// 10 (the bounded-heap top-N) against the full stable sort, grouping into 1000 groups on the
// streaming and the materialized path, and a scalar expression per row; and the streaming
// GROUP BY over a stored in-memory table of one million rows, walk included. Times in ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/eval/scalar_eval.h"
#include "db/open/open.h"
#include "db/select/grouped_select.h"
#include "db/select/grouped_stream.h"
#include "db/select/grouping.h"
#include "db/select/projection.h"
#include "db/write/row_writes.h"
#include "engine/query/parser.h"

namespace {

// Each benchmark reads one million rows, so every timed step scales with this count.
constexpr int64_t kRows = 1000000;

// Column names in the order sample_rows stores the values; evaluation and grouping resolve names
// through this list, so its order must match the row layout.
const std::vector<std::string> kNames = {"id", "g", "name", "price"};

// Built once on first call and shared by all benchmarks here, so generation cost stays out of
// every timing after the first.
const std::vector<zq::Row>& sample_rows() {
  static const std::vector<zq::Row> rows = [] {
    std::vector<zq::Row> out;
    out.reserve(kRows);
    // A fixed-seed xorshift state makes the rows identical on every run; g = state % 1000 gives
    // group keys 0 to 999, and name is padded with spaces so TRIM has work to do.
    uint64_t state = 88172645463325252ull;
    for (int64_t i = 0; i < kRows; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      out.push_back({zq::Value::integer(i), zq::Value::integer(static_cast<int64_t>(state % 1000)),
                     zq::Value::text("  name " + std::to_string(state % 5000) + " "),
                     zq::Value::decimal(static_cast<zq::i128>(state % 100000000))});
    }
    return out;
  }();
  return rows;
}

// Parses the text and takes its SelectSimple form; the queries passed in are single-table SELECTs.
zq::SelectQuery select_of(const std::string& sql) {
  auto statement = zq::parse_statement(sql).value();
  return *statement.get_if<zq::Statement::SelectSimple>();
}

void run_projection(benchmark::State& state, const std::string& sql) {
  const zq::SelectQuery q = select_of(sql);
  for (auto _ : state) {
    // project_select_rows takes the rows by value, so each iteration needs a fresh copy of the
    // million rows; timing is paused so the copy isn't counted.
    state.PauseTiming();
    std::vector<zq::Row> rows = sample_rows();
    state.ResumeTiming();
    auto result = zq::project_select_rows(kNames, std::move(rows), q.projection, q.order_by,
                                          q.distinct, q.limit, q.offset);
    benchmark::DoNotOptimize(result);
  }
}

// Same query as the full sort below except for LIMIT 10, so the gap between the two is the top-N
// path against sorting every row.
void BM_OrderByPriceLimit10(benchmark::State& state) {
  run_projection(state, "SELECT id, price FROM t ORDER BY price DESC LIMIT 10");
}
BENCHMARK(BM_OrderByPriceLimit10)->Unit(benchmark::kMillisecond);

void BM_OrderByPriceFullSort(benchmark::State& state) {
  run_projection(state, "SELECT id, price FROM t ORDER BY price DESC");
}
BENCHMARK(BM_OrderByPriceFullSort)->Unit(benchmark::kMillisecond);

void BM_GroupBy1000Streaming(benchmark::State& state) {
  const zq::SelectQuery q =
      select_of("SELECT g, COUNT(*), SUM(price), AVG(price), MIN(name) FROM t GROUP BY g");
  const auto& items = std::get<zq::SelectProjection::Items>(q.projection.form).items;
  const std::vector<zq::Row>& rows = sample_rows();
  for (auto _ : state) {
    // A new context each iteration starts with no groups, so the rows are counted once per run and
    // not piled onto earlier runs.
    auto context = zq::begin_grouped_stream(kNames, items, q.group_by, q.order_by, q.distinct,
                                            q.limit, q.offset, 1, nullptr)
                       .value();
    // Feeds the already materialized rows one at a time, so no table walk is timed here.
    for (const zq::Row& row : rows) {
      auto st = zq::accumulate_group_row(context, 1, 0, row);
      benchmark::DoNotOptimize(st);
    }
    auto result = zq::finish_grouped_stream(std::move(context));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GroupBy1000Streaming)->Unit(benchmark::kMillisecond);

// Same SQL as the streaming benchmark, so both paths build the same 1000 groups and their times
// compare directly.
void BM_GroupBy1000Materialized(benchmark::State& state) {
  const zq::SelectQuery q =
      select_of("SELECT g, COUNT(*), SUM(price), AVG(price), MIN(name) FROM t GROUP BY g");
  const auto& items = std::get<zq::SelectProjection::Items>(q.projection.form).items;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zq::Row> rows = sample_rows();
    state.ResumeTiming();
    auto result = zq::group_materialized_rows(kNames, std::move(rows), items, q.group_by, nullptr,
                                              q.order_by, q.distinct, q.limit, q.offset);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GroupBy1000Materialized)->Unit(benchmark::kMillisecond);

void BM_ScalarUpperTrimPerRow(benchmark::State& state) {
  const zq::SelectQuery q = select_of("SELECT UPPER(TRIM(name)) FROM t");
  const auto& items = std::get<zq::SelectProjection::Items>(q.projection.form).items;
  // The single select item's expression is evaluated against each row through kNames, with no
  // projection or result building around it.
  const zq::ScalarExpr& expr = std::get<zq::SelectItem::Expr>(items.at(0).form).expr;
  const std::vector<zq::Row>& rows = sample_rows();
  for (auto _ : state) {
    for (const zq::Row& row : rows) {
      auto value = zq::eval_scalar_expr(expr, kNames, row);
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(BM_ScalarUpperTrimPerRow)->Unit(benchmark::kMillisecond);

// The sample rows stored in table "t" of an in-memory database, built once.
zq::Database& stored_table() {
  // Held by a unique_ptr in a function-local static, built on first call by appending every sample
  // row, and aborting if any append fails.
  static std::unique_ptr<zq::Database> db = [] {
    auto d = std::make_unique<zq::Database>(zq::open_memory());
    zq::Table table;
    table.columns = kNames;
    d->tables.emplace("t", std::move(table));
    for (const zq::Row& row : sample_rows()) {
      if (!zq::append_row(*d, "t", row)) std::abort();
    }
    return d;
  }();
  return *db;
}

void BM_GroupBy1000OverStoredTable(benchmark::State& state) {
  const zq::SelectQuery q =
      select_of("SELECT g, COUNT(*), SUM(price), AVG(price), MIN(name) FROM t GROUP BY g");
  const auto& items = std::get<zq::SelectProjection::Items>(q.projection.form).items;
  zq::Database& db = stored_table();
  for (auto _ : state) {
    // execute_grouped_select walks table "t" itself, so each timing includes the scan as well as
    // the grouping.
    auto result = zq::execute_grouped_select(db, "t", std::nullopt, items, q.group_by, q.order_by,
                                             q.distinct, q.limit, q.offset, nullptr);
    // Any error, or a group count other than the 1000 values of g, aborts the run so a wrong
    // result never passes as a timing.
    if (!result || result->rows.size() != 1000) std::abort();
  }
}
BENCHMARK(BM_GroupBy1000OverStoredTable)->Unit(benchmark::kMillisecond);

}  // namespace
