// Unsigned arithmetic that stops at the largest value instead of wrapping: for counters and byte
// totals whose limit checks must see an overflow as "too large".
#pragma once

#include <cstdint>
#include <limits>

namespace zq {

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return b != 0 && a > std::numeric_limits<uint64_t>::max() / b
             ? std::numeric_limits<uint64_t>::max()
             : a * b;
}

}  // namespace zq
