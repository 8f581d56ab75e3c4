// The one initialisation of the cryptographic library (libsodium) that every key derivation and
// cipher call in this folder goes through first. Safe to call from any thread, any number of
// times; the library's own initialisation picks its implementations once.
#pragma once

namespace zq {

// REQUIRES nothing; raises an internal fault when the library cannot initialise.
void require_crypto_library();

}  // namespace zq
