// Fuzzes the vault envelope framing: parse_envelope_header reads only the header and the
// length, and whatever it accepts is exactly n + 80 bytes long with n within the 256 MiB bound;
// an accepted header encodes back to the input's first 64 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encryption/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> envelope(data, size);
  auto header = zq::parse_envelope_header(envelope);
  if (!header) return 0;
  if (header->plaintext_length > zq::kMaxVaultImageBytes) __builtin_trap();
  if (size != header->plaintext_length + zq::kEnvelopeHeaderBytes + zq::kEnvelopeTagBytes) {
    __builtin_trap();
  }
  const auto encoded = zq::encode_envelope_header(*header);
  if (!std::equal(encoded.begin(), encoded.end(), data)) __builtin_trap();
  return 0;
}
