// The vault key: the 32 bytes the cipher uses, derived from a Secret and the envelope's salt.
//   - a raw key is the key itself (the salt is ignored);
//   - a passphrase goes through Argon2id version 0x13 with 65536 KiB of memory, 3 passes,
//     parallelism 1 and a 32-byte output, over the passphrase bytes and the 16-byte salt, with
//     no secret value or associated data.
// The key lives only in a WipingBuffer; no other copy of it is made. Nothing is cached: every
// seal and every open of a passphrase vault runs one derivation (about 64 MiB and 0.3 s).
#pragma once

#include <array>
#include <cstdint>

#include "encryption/envelope.h"
#include "encryption/secret.h"
#include "encryption/wiping_buffer.h"
#include "base/error.h"

namespace zq {

inline constexpr size_t kVaultKeyBytes = 32;
inline constexpr unsigned long long kVaultKdfPasses = 3;
inline constexpr size_t kVaultKdfMemoryBytes = size_t{64} << 20;

// A 32-byte key; Corruption "encrypted snapshot: key derivation failed" when Argon2id fails
// (in practice: its 64 MiB cannot be had).
// REQUIRES: the secret was not wiped.
Result<WipingBuffer> derive_vault_key(const Secret& secret,
                                      const std::array<uint8_t, kEnvelopeSaltBytes>& salt);

}  // namespace zq
