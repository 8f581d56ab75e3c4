// Dump splitting cost against dump size: a long multi-row INSERT (many words per statement, the
// case where re-testing for CREATE TRIGGER after every word would turn quadratic), many short
// statements, and a trigger with a long body.
#include <benchmark/benchmark.h>

#include <string>

#include "migrate/dump_splitter.h"

namespace {

void run(benchmark::State& state, const std::string& dump) {
  for (auto _ : state) {
    auto r = zq::split_sql_dump(dump);
    if (!r) state.SkipWithError("split failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump.size()));
  state.SetComplexityN(state.range(0));
}

void BM_LongInsert(benchmark::State& state) {
  std::string dump = "INSERT INTO t VALUES ";
  for (int64_t i = 0; i < state.range(0); ++i)
    dump += (i ? ", " : "") + std::string("(1, 'it''s', NULL, abc)");
  run(state, dump + ";");
}
BENCHMARK(BM_LongInsert)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

void BM_ManyStatements(benchmark::State& state) {
  std::string dump;
  for (int64_t i = 0; i < state.range(0); ++i) dump += "INSERT INTO t VALUES (1, 'x'); -- c\n";
  run(state, dump);
}
BENCHMARK(BM_ManyStatements)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

void BM_LongTrigger(benchmark::State& state) {
  std::string dump = "CREATE TRIGGER tr AFTER INSERT ON t BEGIN ";
  for (int64_t i = 0; i < state.range(0); ++i) dump += "UPDATE t SET a = CASE WHEN b THEN 1 END; ";
  run(state, dump + "END;");
}
BENCHMARK(BM_LongTrigger)->RangeMultiplier(8)->Range(8, 32768)->Complexity();

}  // namespace
