// Fuzzes the JSON parameter and batch readers and the result writer: any input gives values or
// the expected kind of message, never a crash; values that were read are written as a result
// row whose JSON reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/result/result_json.h"
#include "db/statement_api/param_json.h"
#include "json/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto params = zq::parse_params_json("zq_query_params", text);
  if (!params) {
    if (params.error().rfind("zq_query_params: ", 0) != 0) __builtin_trap();
  } else {
    zq::RowsResult rows{{"p"}, {}};
    for (zq::Value& v : *params) rows.rows.push_back({std::move(v)});
    if (!zq::parse_json(zq::serialize_query_result(rows))) __builtin_trap();
  }

  auto batch = zq::convert_batch_params(text);
  if (!batch) {
    if (!batch.error().is(zq::ErrorKind::Manifest) && !batch.error().is(zq::ErrorKind::Query)) {
      __builtin_trap();
    }
  } else if (params && !(batch->empty() && params->empty())) {
    __builtin_trap();  // only [] is both a parameter array and a batch
  }
  return 0;
}
