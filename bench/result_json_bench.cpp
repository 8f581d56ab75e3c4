// Throughput of the result JSON (the text every query hands out) on a 100,000-row result of
// mixed values, and of the parameter reader on a 256-element parameter array.
#include <benchmark/benchmark.h>

#include <string>

#include "db/result/result_json.h"
#include "db/statement_api/param_json.h"

namespace {

zq::RowsResult make_rows(size_t n) {
  // Five column names, and no rows yet.
  zq::RowsResult rows{{"id", "name", "price", "note", "raw"}, {}};
  rows.rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto id = static_cast<int64_t>(i);
    // The values vary in sign and need escaping: row 0 gives the integer -500000 and the decimal
    // -7, the text holds a quote and a tab, every fourth row has a default Value as its note, and
    // the blob includes 0 and 255.
    rows.rows.push_back({zq::Value::integer(id * 7919 - 500000),
                         zq::Value::text("customer \"" + std::to_string(i) + "\"\t"),
                         zq::Value::decimal(static_cast<zq::i128>(id) * 1000003 - 7),
                         i % 4 == 0 ? zq::Value() : zq::Value::text("ok"),
                         zq::Value::blob({static_cast<uint8_t>(i), 0, 255, 17})});
  }
  return rows;
}

void BM_SerializeQueryResult(benchmark::State& state) {
  // The rows are built once, outside the loop; the timed part is only the serialization.
  const zq::QueryResult result = make_rows(100000);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = zq::serialize_query_result(result);
    // The input does not change, so the size from the last pass is the size of every pass.
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(100000 * state.iterations());
}
BENCHMARK(BM_SerializeQueryResult)->Unit(benchmark::kMillisecond);

void BM_ParseParamsJson(benchmark::State& state) {
  std::string params = "[";
  for (int i = 0; i < 256; ++i) {
    if (i != 0) params += ',';
    // The elements cycle through four kinds: i = 4 gives the integer 4000012, i = 1 gives "1.25",
    // i = 2 gives a quoted string and i = 3 gives null.
    switch (i % 4) {
      case 0:
        params += std::to_string(i * 1000003);
        break;
      case 1:
        params += std::to_string(i) + ".25";
        break;
      case 2:
        params += "\"text " + std::to_string(i) + "\"";
        break;
      default:
        params += "null";
        break;
    }
  }
  params += "]";
  for (auto _ : state) {
    auto values = zq::parse_params_json("zq_query_params", params);
    benchmark::DoNotOptimize(values);
  }
  // Throughput is counted over the characters of the parameter array.
  state.SetBytesProcessed(static_cast<int64_t>(params.size()) * state.iterations());
}
BENCHMARK(BM_ParseParamsJson);

}  // namespace
