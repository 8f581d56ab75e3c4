// Hexadecimal renderings used inside error texts: a tag or type byte as two upper-case digits
// ("0x07" once prefixed), a checksum as 0x and eight lower-case digits. Pure formatting; no
// parsing and no allocation beyond the returned string.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// Two upper-case hexadecimal digits, zero-padded: 7 -> "07", 255 -> "FF".
inline std::string hex_byte_upper(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 15]};
}

// "0x" and exactly eight lower-case digits: 0x1f -> "0x0000001f".
inline std::string hex_u32_prefixed(uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 15]);
  return out;
}

}  // namespace zq
