// Fuzzes the retrieval envelope reader: any bytes either fail with a Corruption error or decode
// into a definition and a body that the writers turn back into exactly the stored bytes. Each
// input is read twice: as given, and with its closing checksum recomputed, so that mutations
// also reach the header, definition and body checks behind the checksum.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/endian.h"
#include "base/hash.h"
#include "db/persistent_index_json.h"
#include "retrieval/retrieval_envelope.h"

namespace {

void check(std::span<const uint8_t> bytes) {
  auto envelope = zq::decode_retrieval_envelope(bytes);
  if (!envelope) {
    if (!envelope.error().is(zq::ErrorKind::Corruption)) __builtin_trap();
    return;
  }
  // A decoded envelope is canonical: its definition and body are written back byte for byte.
  const uint8_t* data = bytes.data();
  const uint32_t n = zq::load_u32(data + 20);
  const std::string definition = zq::canonical_definition_json(envelope->definition);
  if (definition.size() != n ||
      definition.compare(0, n, reinterpret_cast<const char*>(data + 24), n) != 0) {
    __builtin_trap();
  }
  const uint32_t m = zq::load_u32(data + 56 + n);
  auto body = std::holds_alternative<zq::TextCorpus>(envelope->body)
                  ? zq::encode_text_corpus(std::get<zq::TextCorpus>(envelope->body))
                  : zq::encode_vector_index(std::get<zq::VectorIndex>(envelope->body));
  if (!body || body->size() != m || !std::equal(body->begin(), body->end(), data + 60 + n)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(std::span<const uint8_t>(data, size));
  if (size >= 92) {
    std::vector<uint8_t> signed_copy(data, data + size);
    const zq::Digest d = zq::blake3(std::span<const uint8_t>(signed_copy.data(), size - 32));
    std::copy(d.begin(), d.end(), signed_copy.end() - 32);
    check(signed_copy);
  }
  return 0;
}
