/*
 * Answers the requests of an open vault. handle_vault_request checks the raw text, parses it, and
 * dispatch converts JSON parameters to Values and routes the request to one run function per
 * action. Reads run on the handle's decrypted database; a batch runs on an in-memory copy inside a
 * transaction. That copy is sealed with the handle's secret and written back to the file. Only
 * once the file is replaced does the copy become the handle's database. A backup seals the
 * database, proves the result opens and reads, and then creates a new file. Every action first
 * refuses a poisoned handle.
 */
#include "encryption/vault_requests.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "base/utf8_check.h"
#include "db/budget.h"
#include "db/catalog/status_report.h"
#include "db/exec/execute_with_limits.h"
#include "db/image/image.h"
#include "db/result/result_json.h"
#include "db/statement_api/param_json.h"
#include "db/txn/transaction.h"
#include "encryption/envelope.h"
#include "encryption/vault_file.h"
#include "encryption/vault_image.h"
#include "encryption/wiping_buffer.h"
#include "engine/query/binding.h"
#include "engine/query/parser.h"
#include "json/json_writer.h"
#include "retrieval/execute_request.h"

namespace zq {

namespace {

// A poisoned handle refuses every action until the vault is reopened.
Status check_not_poisoned(const VaultHandle& handle) {
  if (!handle.poisoned) return ok();
  return fail(DbError::transaction_outcome_unknown("reopen the vault before further operations"));
}

// Binds the parameters into the text and parses it: whether it is a single-table SELECT.
Result<bool> is_single_table_select(std::string_view sql, std::span<const Value> params) {
  // The check runs on the text with parameters bound as literals, so parsing sees exactly what
  // binding produces.
  ZQ_ASSIGN_OR_RETURN(std::string bound, bind_parameters(sql, params));
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(bound));
  // True only for the single-table SELECT form; joins and other statements give false.
  return statement.get_if<Statement::SelectSimple>() != nullptr;
}

// A backup names a file as a vault does: a final component that is neither "." nor "..".
bool names_a_file(std::string_view path) {
  // filename() is empty for a path ending in a separator, so "dir/" is refused like "." and "..".
  const std::filesystem::path name = std::filesystem::path(path).filename();
  return !name.empty() && name != "." && name != "..";
}

Result<std::string> dispatch(VaultHandle& handle, const Request& request) {
  if (const auto* query = std::get_if<Request::Query>(&request.action)) {
    // A parameter that cannot be converted fails the query before any statement runs.
    ZQ_ASSIGN_OR_RETURN(std::vector<Value> params, convert_vault_params(query->params));
    return run_vault_query(handle, query->sql, params);
  }
  if (const auto* batch = std::get_if<Request::Batch>(&request.action)) {
    // Every command's parameters are converted before the batch starts, so a bad parameter in the
    // last command fails the batch before the database is copied.
    std::vector<std::vector<Value>> params;
    params.reserve(batch->commands.size());
    for (const Command& command : batch->commands) {
      ZQ_ASSIGN_OR_RETURN(std::vector<Value> values, convert_vault_params(command.params));
      params.push_back(std::move(values));
    }
    return run_vault_batch(handle, batch->commands, params);
  }
  if (std::holds_alternative<Request::Inspect>(request.action)) return run_vault_inspect(handle);
  if (const auto* backup = std::get_if<Request::Backup>(&request.action)) {
    return backup_vault(handle, backup->path);
  }
  // The retrieval parser sees the value as the JSON reader would hand it on: a repeated key
  // keeps its last value and object keys come in bytewise order.
  JsonWriter writer;
  // Written canonically so that repeated keys and key order reach the retrieval parser as the JSON
  // reader would present them.
  write_json_node_canonical(std::get<Request::Retrieve>(request.action).request, writer);
  return run_vault_retrieve(handle, writer.text());
}

}  // namespace

Result<std::string> handle_vault_request(VaultHandle* handle, const char* request) {
  // Checks follow this order, so a closed handle is reported even for a malformed request.
  if (handle == nullptr) return fail(DbError::query("vault is closed"));
  if (request == nullptr) return fail(DbError::query("invalid request"));
  const std::string_view text(request);
  if (!is_valid_utf8(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
    return fail(DbError::query("invalid request"));
  }
  // The limit counts bytes, after the UTF-8 check.
  if (text.size() > kMaxVaultRequestBytes) {
    return fail(DbError::resource_limit("vault request exceeds 1 MiB"));
  }
  ZQ_ASSIGN_OR_RETURN(Request parsed, deserialize_vault_request(text));
  return dispatch(*handle, parsed);
}

Result<std::vector<Value>> convert_vault_params(std::span<const JsonNode> params) {
  // The count is checked before any element is converted.
  if (params.size() > kMaxVaultParameters) {
    return fail(DbError::resource_limit("at most 256 parameters"));
  }
  std::vector<Value> values;
  values.reserve(params.size());
  for (const JsonNode& node : params) {
    tl::expected<Value, std::string> value = json_param_to_value(node);
    // Only the converter's bare message is kept, wrapped as a Query error.
    if (!value) return fail(DbError::query(std::move(value).error()));
    values.push_back(std::move(*value));
  }
  return values;
}

Result<std::string> run_vault_query(VaultHandle& handle, std::string_view sql,
                                    std::span<const Value> params) {
  ZQ_TRY(check_not_poisoned(handle));
  // The size check precedes binding, so an oversized statement is never parsed.
  if (sql.size() > kMaxVaultStatementBytes) {
    return fail(DbError::resource_limit("vault query limits exceeded"));
  }
  // The SELECT check uses the bound text, while execution receives the raw text and the parameter
  // values.
  ZQ_ASSIGN_OR_RETURN(bool select, is_single_table_select(sql, params));
  if (!select) {
    return fail(DbError::query("vault query requires SELECT; use a transaction for writes"));
  }
  ZQ_ASSIGN_OR_RETURN(
      QueryResult result,
      execute_with_limits(handle.database.get(), sql, params, kRequestQueryLimits, nullptr));
  return serialize_query_result(result);
}

Status run_vault_batch_statement(Database& candidate, std::string_view sql,
                                 std::span<const Value> params) {
  ZQ_ASSIGN_OR_RETURN(bool select, is_single_table_select(sql, params));
  // SELECTs are refused in a batch, and their rows would otherwise be dropped.
  if (select) return fail(DbError::query("use query for SELECT, not a write batch"));
  ZQ_TRY(execute_with_limits(candidate, sql, params, kRequestQueryLimits, nullptr));
  return ok();
}

Result<std::string> run_vault_batch(VaultHandle& handle, std::span<const Command> commands,
                                    std::span<const std::vector<Value>> params) {
  // An empty batch fails, as does one with more than 256 commands or any statement over the
  // statement byte limit.
  bool bounded = !commands.empty() && commands.size() <= kMaxVaultBatchCommands;
  for (const Command& command : commands) {
    bounded = bounded && command.sql.size() <= kMaxVaultStatementBytes;
  }
  if (!bounded) {
    return fail(DbError::resource_limit("vault batch requires 1..=256 bounded statements"));
  }
  // Bounds come before the poison check, so an oversized batch reports the limit even on a
  // poisoned handle.
  ZQ_TRY(check_not_poisoned(handle));

  // The candidate: an independent in-memory copy of the handle's database. The image between
  // the two holds plaintext and is wiped on every path.
  std::optional<DecryptedDatabase> candidate;
  {
    // Export and import give a copy that shares nothing with the handle's database, so a failed
    // statement leaves the handle untouched.
    ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> exported, export_image(handle.database.get()));
    const WipingBuffer image = WipingBuffer::adopt(std::move(exported));
    ZQ_ASSIGN_OR_RETURN(Database imported, import_image(image.span()));
    candidate.emplace(std::move(imported));
  }
  Database& db = candidate->get();

  ZQ_TRY(run_in_transaction(db, [&]() -> Status {
    for (size_t i = 0; i < commands.size(); ++i) {
      // params[i] belongs to commands[i]; the caller supplies one parameter list per command.
      ZQ_TRY(run_vault_batch_statement(db, commands[i].sql, params[i]));
    }
    return ok();
  }));
  // The candidate must still be an in-memory store before it is sealed.
  if (db.store_kind() != PageStoreKind::Memory) {
    return fail(vault_error("vault candidate must remain in memory"));
  }
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> sealed, seal_vault_image(db, handle.secret));
  bool replaced = false;
  // replaced reports whether the file on disk was swapped, even when the write-back then fails.
  Status written = write_back_vault(handle, sealed, &replaced);
  // The file holds the batch whenever it was replaced, even when its directory flush failed
  // (an unknown outcome): the handle then holds it too.
  if (replaced) handle.database = std::move(*candidate);  // the replaced database is wiped
  ZQ_TRY(written);
  // The answer reports the number of commands run, for example {"committed":true,"statements":3}.
  return "{\"committed\":true,\"statements\":" + std::to_string(commands.size()) + "}";
}

Result<std::string> run_vault_inspect(VaultHandle& handle) {
  ZQ_TRY(check_not_poisoned(handle));
  ZQ_ASSIGN_OR_RETURN(InspectReport report, build_inspect_report(handle.database.get()));
  return serialize_inspect_report(report);
}

Result<std::string> backup_vault(VaultHandle& handle, std::string_view path) {
  ZQ_TRY(check_not_poisoned(handle));
  // Checked before sealing, so a bad path costs no encryption.
  if (!names_a_file(path)) return fail(vault_error("vault requires a file name"));
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> sealed,
                      seal_vault_image(handle.database.get(), handle.secret));
  {
    // The sealed bytes are opened with the same secret and read through, proving they decrypt and
    // import before any file is created.
    ZQ_ASSIGN_OR_RETURN(Database reopened, open_vault_image(sealed, handle.secret));
    DecryptedDatabase copy(std::move(reopened));
    ZQ_TRY(build_inspect_report(copy.get()));
  }  // the verification copy is wiped here
  bool in_place = false;
  // in_place tells whether the new file reached its final name before the failure.
  if (Status created = create_file_atomically(std::filesystem::path(path), sealed, &in_place);
      !created) {
    // When the file never reached its name, nothing is left on disk and the plain error is
    // returned.
    if (!in_place) return fail(std::move(created).error());  // no backup file is left
    return fail(DbError::transaction_outcome_unknown(
        "backup file was linked into place but its directory flush failed (" +
        format_error(created.error()) + "), and it could not be removed"));
  }
  // Returned only after verification and a complete file creation.
  return std::string("{\"verified\":true}");
}

Result<std::string> run_vault_retrieve(VaultHandle& handle, std::string_view request) {
  ZQ_TRY(check_not_poisoned(handle));
  // Runs under the fixed request limits on the decrypted database.
  return execute_retrieval_request(handle.database.get(), request, kRequestQueryLimits, nullptr,
                                   std::nullopt);
}

}  // namespace zq
