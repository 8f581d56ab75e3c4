// Fuzzes parse_statement: any input gives a Statement or a Query error, never a crash, and a
// parsed statement copies deeply into an equal statement.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/query/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto result = zq::parse_statement(sql);
  if (!result) {
    if (!result.error().is(zq::ErrorKind::Query)) __builtin_trap();
    return 0;
  }
  zq::Statement copy = *result;
  if (!(copy == *result)) __builtin_trap();
  return 0;
}
