// Fuzzes the signed 128-bit decimal text conversions: any text either fails to parse or parses
// to a number whose formatted text parses back to the same number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fault.h"
#include "storage/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = zq::parse_i128(text);
  if (parsed) {
    auto again = zq::parse_i128(zq::format_i128(*parsed));
    ZQ_INVARIANT(again && *again == *parsed, "i128 text round trip");
    (void)zq::format_decimal(*parsed);
  }
  return 0;
}
