// ASCII digits read eight at a time: a text's next eight bytes loaded as one little-endian word
// (first byte lowest, base/endian.h) tell how many of them are digits and what those digits are
// worth, with a few shifts and multiplications instead of a loop per byte. The parameter reader
// (integers of a plain parameter array) and the vector text reader (long fractions) both read
// their digit runs through these.
#pragma once

#include <bit>
#include <cstdint>

namespace zq {

// 10^n for n from 0 to 8: the weight of a run of n digits read after the ones before it.
inline constexpr uint64_t kDigitWordPowers[] = {1,      10,      100,      1000,     10000,
                                                100000, 1000000, 10000000, 100000000};

// How many of the eight bytes of `w`, first byte lowest, are ASCII digits before the first
// byte that is not. A byte is flagged when it is below '0' (it then borrows), above '9' (it
// then carries into the top bit) or has the top bit set; a borrow or carry only reaches bytes
// after the first flagged one.
inline unsigned leading_digits(uint64_t w) {
  constexpr uint64_t kZeros = 0x3030303030303030;
  constexpr uint64_t kToTop = 0x4646464646464646;
  constexpr uint64_t kByteTops = 0x8080808080808080;
  const uint64_t flagged = ((w - kZeros) | (w + kToTop) | w) & kByteTops;
  return flagged == 0 ? 8 : static_cast<unsigned>(std::countr_zero(flagged)) / 8;
}

// The value of the first `n` (1 to 8) bytes of `w`, all ASCII digits, first byte most
// significant: the digits move to the top bytes behind zero bytes (leading zeros) and are
// combined in pairs, fours and eights.
inline uint64_t digits_value(uint64_t w, unsigned n) {
  uint64_t v = w << (8 * (8 - n));
  v = ((v & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  return ((v & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

}  // namespace zq
