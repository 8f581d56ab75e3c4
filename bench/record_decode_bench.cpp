// Row record decoding, the inner loop of every scan: a typical mixed row decoded into a fresh
// list per row and into one list reused across rows, plus the column-index decoder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "storage/column_index.h"
#include "storage/record.h"

namespace {

// The row covers an integer, a short text and a 40-character text, a decimal, a null and a blob.
std::vector<zq::Value> sample_row() {
  return {
      zq::Value::integer(42), zq::Value::text("short name"),         zq::Value::decimal(12500000),
      zq::Value::null(),      zq::Value::text(std::string(40, 'd')), zq::Value::blob({1, 2, 3})};
}

void BM_DecodeRecordFreshList(benchmark::State& state) {
  zq::BlobStore blobs = zq::create_memory_blob_store();
  // The record is encoded once, before the loop, into the same blob store the decoder reads from;
  // value() unwraps the encoding result.
  const auto body = zq::encode_record_body(sample_row(), blobs).value();
  for (auto _ : state) {
    // A new list is built on every pass, so its allocation is part of the measured time.
    auto values = zq::decode_row_record(body, blobs);
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_DecodeRecordFreshList);

void BM_DecodeRecordReusedList(benchmark::State& state) {
  zq::BlobStore blobs = zq::create_memory_blob_store();
  const auto body = zq::encode_record_body(sample_row(), blobs).value();
  std::vector<zq::Value> values;
  for (auto _ : state) {
    // The same list is passed back in each time, so its storage can be reused across rows.
    auto st = zq::decode_row_record_into(body, blobs, values);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_DecodeRecordReusedList);

void BM_DecodeColumnIndex(benchmark::State& state) {
  zq::ColumnIndex index;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // With i % 1000 as the key, the 10,000 entries fall on 1,000 distinct keys, ten addresses
    // each.
    zq::insert_index_entry(index, zq::Value::integer(i % 1000), static_cast<zq::RowAddress>(i));
  }
  const auto bytes = zq::encode_index_entries(index);
  for (auto _ : state) {
    auto decoded = zq::decode_index_entries(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  // Throughput is counted over the encoded bytes, not over the entries.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeColumnIndex)->Arg(10000);

}  // namespace
