// Fuzzes the commit-record decoder (binary "ZQCHG001" form and JSON form): any input either fails
// cleanly or decodes to a record that its own writer gives back unchanged: the binary encoding
// for a binary input, the JSON form for any input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "journal/change_commit.h"
#include "journal/change_commit_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  auto record = zq::decode_change_commit(input);
  if (!record) return 0;
  const bool binary = size >= 8 && std::memcmp(data, zq::kChangeCommitMagic, 8) == 0;
  if (binary) {
    auto encoded = zq::encode_change_commit(*record, std::numeric_limits<uint64_t>::max());
    if (!encoded || *encoded != std::vector<uint8_t>(input.begin(), input.end())) __builtin_trap();
  }
  const std::string json = zq::serialize_change_commit(*record);
  auto again = zq::read_change_commit_json(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  if (!again || !(*again == *record)) __builtin_trap();
  return 0;
}
