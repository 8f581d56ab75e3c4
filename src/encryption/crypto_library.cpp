#include "encryption/crypto_library.h"

#include <sodium.h>

#include "base/fault.h"

namespace zq {

void require_crypto_library() {
  // sodium_init is idempotent and thread-safe: 0 the first time, 1 afterwards, -1 on failure.
  ZQ_INVARIANT(sodium_init() >= 0, "the cryptographic library failed to initialise");
}

}  // namespace zq
