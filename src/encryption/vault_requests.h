// The requests an open vault answers: one JSON request text in, one JSON answer text out.
//
//   "query"     one single-table SELECT on the decrypted database        {"columns":..,"rows":..}
//   "batch"     writing statements run together on a copy, sealed and written back, and only
//               then taking the handle's place                          {"committed":true,..}
//   "inspect"   the storage status report of the decrypted database
//   "backup"    a sealed, verified copy written to a new file           {"verified":true}
//   "retrieve"  a ranked retrieval request over the decrypted database  the hits
//
// Every SQL statement and retrieval runs under the fixed request limits (100,000 scanned rows,
// 16 MiB of values, 10,000 result rows, no deadline). Reads never touch the disk or the cipher.
// A failed request leaves the handle's database, its file and its digest as they were, except a
// batch whose file was replaced but whose directory flush then failed ("transaction outcome is
// unknown"), after which file and handle both hold the batch; only a write-back that finds the
// file changed outside the handle poisons it, and a poisoned handle refuses every action. Decrypted copies made on the way (the batch's image and candidate, the
// backup's verification copy) are wiped when released.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "encryption/vault_handle.h"
#include "encryption/vault_request.h"
#include "json/json_document.h"
#include "storage/value.h"

namespace zq {

// Checks, in order: Query "vault is closed" (NULL handle); Query "invalid request" (NULL or not
// UTF-8); ResourceLimit "vault request exceeds 1 MiB"; deserialize_vault_request's (Manifest);
// then the action's own.
Result<std::string> handle_vault_request(VaultHandle* handle, const char* request);

// ResourceLimit "at most 256 parameters"; otherwise each element through json_param_to_value,
// the first refused one giving Query with the bare element message.
Result<std::vector<Value>> convert_vault_params(std::span<const JsonNode> params);

// Poisoned; the statement's size ("vault query limits exceeded"); binding and parsing; Query
// "vault query requires SELECT; use a transaction for writes" for anything but a single-table
// SELECT (joins and EXPLAIN included); then the statement's own failures.
Result<std::string> run_vault_query(VaultHandle& handle, std::string_view sql,
                                    std::span<const Value> params);

// `params[i]` are the converted parameters of `commands[i]`. ResourceLimit "vault batch requires
// 1..=256 bounded statements"; poisoned; the copy, the statements (the first failure ends the
// batch and is returned), the seal and the write-back. The handle's database is replaced only
// when the write-back replaced the file: on success, or with the write-back's
// TransactionOutcomeUnknown after a failed directory flush (the batch is stored, though a
// machine crash could still undo it).
Result<std::string> run_vault_batch(VaultHandle& handle, std::span<const Command> commands,
                                    std::span<const std::vector<Value>> params);

// One batch statement on the candidate: binding and parsing; Query "use query for SELECT, not a
// write batch" for a single-table SELECT; then the statement's own failures (its rows, if any,
// are discarded).
Status run_vault_batch_statement(Database& candidate, std::string_view sql,
                                 std::span<const Value> params);

Result<std::string> run_vault_inspect(VaultHandle& handle);

// Poisoned; Corruption "encrypted snapshot: vault requires a file name" when `path` names no
// file; the seal; the verification (the copy opened and read through); the new file, which never
// replaces an existing one (Io) and appears whole or not at all (create_file_atomically): a
// failure leaves no file, save that a failed directory flush whose new file cannot be removed
// again is TransactionOutcomeUnknown "backup file was linked into place but its directory flush
// failed ({}), and it could not be removed". Takes no lock and leaves the handle as it was.
Result<std::string> backup_vault(VaultHandle& handle, std::string_view path);

// `request` is the retrieval request's compact JSON text.
Result<std::string> run_vault_retrieve(VaultHandle& handle, std::string_view request);

}  // namespace zq
