// Fuzzes the binary column-index decoder: any input either fails cleanly or decodes to an index
// whose own encoding decodes back to the same index.
#include <cstddef>
#include <cstdint>
#include <span>

#include "storage/column_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto index = zq::decode_index_entries(std::span<const uint8_t>(data, size));
  if (!index) return 0;
  const auto again = zq::decode_index_entries(zq::encode_index_entries(*index));
  if (!again || !(*again == *index)) __builtin_trap();
  return 0;
}
