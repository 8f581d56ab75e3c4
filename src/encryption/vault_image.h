// Sealing a database into a vault envelope and opening one back into a database. The plaintext
// is always a single-file image (export_image / import_image); the framing is envelope.h, the
// key key_derivation.h, the cipher aead.h.
//
// Every buffer that holds plaintext or key bytes here is a WipingBuffer, so it is overwritten
// with zeros before release on every path, success, failure or exception. A seal draws a fresh
// salt and nonce, so sealing one database twice gives two different files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "db/database.h"
#include "encryption/secret.h"
#include "base/error.h"

namespace zq {

// The envelope bytes of `db` sealed under `secret`. Failures, in order: Transaction "cannot
// seal an active transaction"; export_image's errors; ResourceLimit "encrypted image exceeds
// 256 MiB"; Corruption "encrypted snapshot: OS random source unavailable"; the key derivation's
// error; Corruption "encrypted snapshot: encryption failed".
Result<std::vector<uint8_t>> seal_vault_image(Database& db, const Secret& secret);

// A new in-memory database from envelope bytes. Failures, in order: parse_envelope_header's;
// Corruption "encrypted snapshot: authentication failed" for a secret of the other kind (no key
// is derived), a wrong secret or any changed byte; import_image's errors.
Result<Database> open_vault_image(std::span<const uint8_t> envelope, const Secret& secret);

}  // namespace zq
