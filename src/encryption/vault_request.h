// Request and Command: one JSON request to an open vault, and its reader.
//
// A request is an object tagged by "action" (the tag may stand anywhere among its keys) or an
// array whose first element is the action and whose further elements are the action's fields in
// the order below:
//
//   | action     | fields                                                   |
//   | "query"    | "sql" string (required), "params" array (default empty)  |
//   | "batch"    | "commands" array of Command (required)                   |
//   | "inspect"  | none; other keys (or elements) are ignored               |
//   | "backup"   | "path" string (required)                                 |
//   | "retrieve" | "request" any JSON value (required)                      |
//
// A Command is {"sql": string (required), "params": array (default empty)} or the array of its
// sql and optional params. Every failure is Manifest with the reader's text; syntax errors, the
// errors of the tag and of the top-level shape end with " at line {} column {}", the errors of
// the fields carry no position. Parameters are kept as the JSON values read; converting them is
// the caller's step. Nothing here looks at a vault.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "json/json_document.h"

namespace zq {

inline constexpr size_t kMaxVaultRequestBytes = 1048576;
inline constexpr size_t kMaxVaultParameters = 256;
inline constexpr size_t kMaxVaultStatementBytes = 65536;
inline constexpr size_t kMaxVaultBatchCommands = 256;

struct Command {
  std::string sql;
  std::vector<JsonNode> params;  // nodes of the request's document
};

struct Request {
  struct Query {
    std::string sql;
    std::vector<JsonNode> params;
  };
  struct Batch {
    std::vector<Command> commands;
  };
  struct Inspect {};
  struct Backup {
    std::string path;
  };
  struct Retrieve {
    JsonNode request;
  };

  // Owns every JsonNode held by the action; its nodes do not move when the Request moves.
  JsonDocument document;
  std::variant<Query, Batch, Inspect, Backup, Retrieve> action;
};

// Reads exactly one request from `text` (its size and encoding are the caller's checks).
Result<Request> deserialize_vault_request(std::string_view text);

}  // namespace zq
