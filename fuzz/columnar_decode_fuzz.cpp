// Fuzzes the columnar page decoders. The first byte picks the target: a whole page as given, a
// whole page with a plausible header forced in (so the column decoders are reached), one column
// payload of a chosen encoding, the bit unpacker, or the varint readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/endian.h"
#include "storage/column_codecs.h"
#include "storage/columnar.h"
#include "storage/page_summary.h"
#include "storage/varint.h"

namespace {

void decode_page(std::span<const uint8_t> page) {
  auto decoded = zq::decode_columnar_page(page);
  if (decoded && decoded->end_offset > page.size()) __builtin_trap();
  (void)zq::read_columnar_envelopes(page);
  (void)zq::read_columnar_page_next(page);
  (void)zq::read_cold_row(page, 0);
  (void)zq::summarize_page(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 6;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (mode) {
    case 0:
      decode_page(rest);
      break;
    case 1: {
      std::vector<uint8_t> page(rest.begin(), rest.end());
      if (page.size() < 30) page.resize(30, 0);
      page[8] = zq::kColumnarPageType;
      page[23] = 1;
      zq::store_u32(page.data() + 19, 4096);
      // Keep the row shape within the source page so the columns are decoded.
      const uint16_t rows = zq::load_u16(page.data() + 9) % 64;
      const uint16_t arity = rows == 0 ? 0 : zq::load_u16(page.data() + 28) % 64;
      zq::store_u16(page.data() + 9, rows);
      zq::store_u16(page.data() + 28, arity);
      decode_page(page);
      break;
    }
    case 2: {
      if (rest.size() < 3) return 0;
      const uint32_t rows = zq::load_u16(rest.data() + 1);
      auto column = zq::decode_column(rest[0], rest.subspan(3), rows);
      if (column && column->size() != rows) __builtin_trap();
      break;
    }
    case 3: {
      if (rest.size() < 5) return 0;
      const uint32_t width = rest[0] % 10;
      const uint64_t count = zq::load_u32(rest.data() + 1);
      auto codes = zq::unpack_bits(rest.subspan(5), width, count);
      if (codes && codes->size() != count) __builtin_trap();
      break;
    }
    case 4: {
      size_t pos = 0;
      while (pos < rest.size() && zq::decode_varint(rest, pos)) {
      }
      pos = 0;
      while (pos < rest.size() && zq::decode_packed_decimal_varint(rest, pos)) {
      }
      (void)zq::decode_delta_zigzag(rest);
      break;
    }
    default: {
      if (rest.empty()) return 0;
      (void)zq::decode_column(static_cast<uint8_t>(rest[0] % 5), rest.subspan(1),
                              static_cast<uint32_t>(std::min<size_t>(rest.size(), 300)));
      break;
    }
  }
  return 0;
}
