/*
 * Reads one vault request from JSON text into a Request. parse_json builds the document, and
 * read_request hands its root to read_internally_tagged with the tag key "action". read_tag turns
 * the tag string into an Action by its index in kActionNames. read_action then fills the matching
 * variant through the read_field overloads, in either the object or the array form. The parsed
 * document moves into the Request beside the action, since params and the retrieve value are nodes
 * of that document.
 */
#include "encryption/vault_request.h"

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "json/json_expect.h"
#include "json/json_reader.h"

namespace zq {

namespace {

// The order must match the Action enum, because read_tag casts the matching index straight to
// Action.
constexpr std::array<std::string_view, 5> kActionNames = {"query", "batch", "inspect", "backup",
                                                          "retrieve"};
constexpr std::array<std::string_view, 2> kQueryFields = {"sql", "params"};
constexpr std::array<std::string_view, 1> kBatchFields = {"commands"};
constexpr std::array<std::string_view, 1> kBackupFields = {"path"};
constexpr std::array<std::string_view, 1> kRetrieveFields = {"request"};
constexpr std::array<std::string_view, 2> kCommandFields = {"sql", "params"};

// Bit 0: the first field is required; "params" is the only optional field anywhere.
const RecordShape kQueryShape{"struct variant Request::Query", kQueryFields, 0b1, 0, true};
// Each single-field shape marks its only field as required, so an object without it fails.
const RecordShape kBatchShape{"struct variant Request::Batch", kBatchFields, 0b1, 0, true};
const RecordShape kBackupShape{"struct variant Request::Backup", kBackupFields, 0b1, 0, true};
const RecordShape kRetrieveShape{"struct variant Request::Retrieve", kRetrieveFields, 0b1, 0,
                                 true};
const RecordShape kCommandShape{"struct Command", kCommandFields, 0b1, 0, true};

// Values are indices into kActionNames: "backup" is index 3 and becomes Action::Backup.
enum class Action : uint8_t { Query, Batch, Inspect, Backup, Retrieve };

// ---- field values ----------------------------------------------------------------------------

JsonResult<void> read_sql(const JsonNode& node, std::string& out) {
  ZQ_JSON_ASSIGN_OR_RETURN(std::string_view text, read_string(node));
  out.assign(text);
  return {};
}

// Any earlier contents are cleared first, so the vector holds only this array's elements.
JsonResult<void> read_params(const JsonNode& node, std::vector<JsonNode>& out) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  out.clear();
  out.reserve(node.size());
  // Elements are kept as nodes of the request's document, unconverted.
  for (size_t i = 0; i < node.size(); ++i) out.push_back(node.at(i));
  return {};
}

JsonResult<Command> read_command(const JsonNode& node) {
  Command command;
  ZQ_JSON_TRY(read_record(node, kCommandShape, [&](size_t field, const JsonNode& v) {
    // A command has two fields, so any index other than 0 is "params".
    return field == 0 ? read_sql(v, command.sql) : read_params(v, command.params);
  }));
  return command;
}

// Field indices follow kQueryFields: 0 is "sql", 1 is "params".
JsonResult<void> read_field(Request::Query& q, size_t field, const JsonNode& v) {
  return field == 0 ? read_sql(v, q.sql) : read_params(v, q.params);
}

// Batch, Backup and Retrieve have one field each, so the index is ignored.
JsonResult<void> read_field(Request::Batch& b, size_t, const JsonNode& v) {
  ZQ_JSON_ASSIGN_OR_RETURN(b.commands, read_list<Command>(v, read_command));
  return {};
}

JsonResult<void> read_field(Request::Backup& b, size_t, const JsonNode& v) {
  return read_sql(v, b.path);
}

JsonResult<void> read_field(Request::Retrieve& r, size_t, const JsonNode& v) {
  // Any JSON value is accepted; the retrieval reader checks its shape later.
  r.request = v;
  return {};
}

// ---- the variant's fields --------------------------------------------------------------------

// The variant's fields (read_field above, by the variant's type).
template <typename Variant>
JsonResult<void> read_object_fields(const JsonNode& object, const std::vector<size_t>& members,
                                    const RecordShape& shape, Variant& out) {
  return read_tagged_object_fields(object, members, shape, out,
                                   [](Variant& v, size_t field, const JsonNode& value) {
                                     return read_field(v, field, value);
                                   });
}

template <typename Variant>
JsonResult<void> read_array_fields(const JsonNode& array, const RecordShape& shape, Variant& out) {
  return read_tagged_array_fields(array, shape, out,
                                  [](Variant& v, size_t field, const JsonNode& value) {
                                    return read_field(v, field, value);
                                  });
}

using RequestAction = decltype(Request::action);

// `members` is null for the array form. Errors here carry no position.
JsonResult<RequestAction> read_action(Action action, const JsonNode& root,
                                      const std::vector<size_t>* members) {
  // The variant is taken by value, filled, and then moved into the action, so a failed read leaves
  // nothing half-built in the result.
  auto read = [&](auto variant, const RecordShape& shape) -> JsonResult<RequestAction> {
    JsonResult<void> read_result = members ? read_object_fields(root, *members, shape, variant)
                                           : read_array_fields(root, shape, variant);
    // Field errors drop their position, as the fields' errors carry none.
    if (!read_result) return json_fail(read_result.error().without_position());
    return RequestAction(std::move(variant));
  };
  switch (action) {
    case Action::Query: return read(Request::Query{}, kQueryShape);
    case Action::Batch: return read(Request::Batch{}, kBatchShape);
    // Inspect reads no fields, so any further keys or elements are ignored.
    case Action::Inspect: return RequestAction(Request::Inspect{});
    case Action::Backup: return read(Request::Backup{}, kBackupShape);
    // Retrieve breaks out so that the final return covers it and every path through the switch
    // returns.
    case Action::Retrieve: break;
  }
  return read(Request::Retrieve{}, kRetrieveShape);
}

JsonResult<Action> read_tag(const JsonNode& node) {
  if (!node.is_string()) return json_fail(invalid_type(node, "variant identifier"));
  const std::string_view name = node.as_string();
  for (size_t i = 0; i < kActionNames.size(); ++i) {
    if (name == kActionNames[i]) return static_cast<Action>(i);
  }
  // The error lists every valid name and points at the end of the offending string.
  return json_fail(unknown_variant(name, kActionNames, node.end_position()));
}

JsonResult<RequestAction> read_request(const JsonNode& root) {
  return read_internally_tagged(root, "action", "Request", read_tag, read_action);
}

}  // namespace

Result<Request> deserialize_vault_request(std::string_view text) {
  // Syntax errors become DbErrors here, keeping the reader's text and position.
  JsonResult<JsonDocument> document = parse_json(text);
  if (!document) return fail(document.error().to_db_error());
  JsonResult<RequestAction> action = read_request(document->root());
  if (!action) return fail(action.error().to_db_error());
  // The document moves with the action that points into it; its nodes stay where they are when it
  // moves.
  return Request{std::move(*document), std::move(*action)};
}

}  // namespace zq
