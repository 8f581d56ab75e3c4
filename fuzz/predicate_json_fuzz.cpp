// Fuzzes the predicate JSON reader: any input gives a predicate or a reader error, never a
// crash; a predicate that reads back is written again and reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/query/predicate_json.h"
#include "json/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = zq::parse_json(text);
  if (!doc) return 0;
  auto predicate = zq::deserialize_predicate(doc->root());
  if (!predicate) {
    if (predicate.error().message.empty()) __builtin_trap();
    return 0;
  }
  zq::JsonWriter out;
  zq::serialize_predicate(*predicate, out);
  std::string written = out.take();
  auto again_doc = zq::parse_json(written);
  if (!again_doc) __builtin_trap();
  auto again = zq::deserialize_predicate(again_doc->root());
  if (!again || !(*again == *predicate)) __builtin_trap();
  return 0;
}
