// Throughput of the JSON reader and writer on a catalog-shaped document of about 20 MB: tables
// whose persisted column indexes hold many [value, addresses] pairs, the bulk of a large manifest.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "storage/value_json.h"

namespace {

std::string make_manifest(size_t pairs) {
  // The writer is constructed with 64 bytes per pair, sized to the document it will hold: 300,000
  // pairs give 19,200,000.
  zq::JsonWriter w(pairs * 64);
  w.begin_object();
  w.key("format_version");
  w.write_u64(8);
  w.key("clock");
  w.write_u64(123456789);
  w.key("tables");
  w.begin_array();
  w.begin_object();
  w.key("name");
  w.write_string("events");
  w.key("indexes");
  w.begin_array();
  w.begin_object();
  w.key("column");
  w.write_string("payload");
  w.key("pairs");
  w.begin_array();
  // Each pair is written as [value, [address, address]], and i % 3 rotates the value kind: integer
  // when i % 3 is 0, decimal when it is 1, text when it is 2.
  for (size_t i = 0; i < pairs; ++i) {
    w.begin_array();
    if (i % 3 == 0) {
      zq::serialize_value(zq::Value::integer(static_cast<int64_t>(i) * 7919), w);
    } else if (i % 3 == 1) {
      zq::serialize_value(zq::Value::decimal(static_cast<zq::i128>(i) * 1000003), w);
    } else {
      // The text holds a non-ASCII character and a tab, which JSON requires escaped, so the string
      // path does more than plain copying.
      zq::serialize_value(zq::Value::text("key-" + std::to_string(i) + "-\u00e9\t"), w);
    }
    w.begin_array();
    // The index is shifted above a small constant low part; for i = 2 the pair's addresses are (2
    // << 16) | 3 = 131075 and (2 << 17) | 9 = 262153.
    w.write_u64((i << 16) | 3);
    w.write_u64((i << 17) | 9);
    w.end_array();
    w.end_array();
  }
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  return w.take();
}

const std::string& manifest() {
  // The static is built on the first call and shared by all three benchmarks, so building it is
  // never timed.
  static const std::string text = make_manifest(300000);
  return text;
}

void BM_ParseManifest(benchmark::State& state) {
  const std::string& text = manifest();
  for (auto _ : state) {
    auto doc = zq::parse_json(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMillisecond);

void BM_WriteManifestBack(benchmark::State& state) {
  const std::string& text = manifest();
  // Parsing happens once, before the loop, so only the writing is timed.
  auto doc = zq::parse_json(text);
  for (auto _ : state) {
    zq::JsonWriter w(text.size());
    zq::write_json_node(doc->root(), w);
    benchmark::DoNotOptimize(w.text().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteManifestBack)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadValues(benchmark::State& state) {
  const std::string& text = manifest();
  for (auto _ : state) {
    auto doc = zq::parse_json(text);
    // Follows the order make_manifest wrote: member 2 of the root is tables, its element 0 is the
    // table, member 1 is indexes, element 0 is the index, member 1 is pairs.
    zq::JsonNode pairs = doc->root().value(2).at(0).value(1).at(0).value(1);
    size_t n = 0;
    for (size_t i = 0; i < pairs.size(); ++i)
      n += zq::deserialize_value(pairs.at(i).at(0)).has_value();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndReadValues)->Unit(benchmark::kMillisecond);

}  // namespace
