// Parsing cost against statement length: each shape should scale linearly with its argument
// (rows of a multi-row INSERT, values of an IN list, joined tables, quoted text length).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/query/parser.h"

namespace {

void run(benchmark::State& state, const std::string& sql) {
  for (auto _ : state) {
    auto r = zq::parse_statement(sql);
    // SkipWithError marks the run as failed in the report instead of stopping the program.
    if (!r) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sql.size()));
  // The argument is the number of rows, values, joins or repetitions, so Complexity() fits the
  // time against the size of the statement.
  state.SetComplexityN(state.range(0));
}

void BM_InsertRows(benchmark::State& state) {
  std::string sql = "INSERT INTO t VALUES ";
  for (int64_t i = 0; i < state.range(0); ++i) {
    // The ternary adds a comma before every row but the first, giving "(0, 'name', 1.5, NULL), (1,
    // 'name', 1.5, NULL)" for an argument of 2.
    sql += (i ? ", " : "") + std::string("(") + std::to_string(i) + ", 'name', 1.5, NULL)";
  }
  run(state, sql);
}
// Multiplier 8 from 8 to 32768 runs the sizes 8, 64, 512, 4096 and 32768.
BENCHMARK(BM_InsertRows)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

void BM_InList(benchmark::State& state) {
  std::string sql = "SELECT * FROM t WHERE a IN (";
  for (int64_t i = 0; i < state.range(0); ++i) sql += (i ? ", " : "") + std::to_string(i);
  run(state, sql + ")");
}
BENCHMARK(BM_InList)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

void BM_Joins(benchmark::State& state) {
  std::string sql = "SELECT * FROM t0";
  for (int64_t i = 1; i <= state.range(0); ++i) {
    std::string n = std::to_string(i);
    // Every join condition refers back to t0.id.
    sql += " JOIN t" + n + " ON t" + n + ".id = t0.id";
  }
  run(state, sql);
}
BENCHMARK(BM_Joins)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

void BM_LongQuotedText(benchmark::State& state) {
  std::string text;
  // Inside a SQL literal '' is a quoted single quote, so each repetition adds six characters to
  // the literal.
  for (int64_t i = 0; i < state.range(0); ++i) text += "it''s ";
  run(state, "INSERT INTO t VALUES ('" + text + "')");
}
BENCHMARK(BM_LongQuotedText)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

}  // namespace
