// Fuzzes the vault request reader: any input gives a request or a Manifest error, never a crash;
// every parameter a request kept converts to a value or a Query error (or the parameter-count
// limit), and a retrieval value writes back as JSON that reads again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "encryption/vault_request.h"
#include "encryption/vault_requests.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace {

void check_params(std::span<const zq::JsonNode> params) {
  auto values = zq::convert_vault_params(params);
  if (!values && !values.error().is(zq::ErrorKind::Query) &&
      !values.error().is(zq::ErrorKind::ResourceLimit)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zq::Result<zq::Request> request = zq::deserialize_vault_request(text);
  if (!request) {
    if (!request.error().is(zq::ErrorKind::Manifest)) __builtin_trap();
    return 0;
  }
  if (const auto* query = std::get_if<zq::Request::Query>(&request->action)) {
    check_params(query->params);
  } else if (const auto* batch = std::get_if<zq::Request::Batch>(&request->action)) {
    for (const zq::Command& command : batch->commands) check_params(command.params);
  } else if (const auto* retrieve = std::get_if<zq::Request::Retrieve>(&request->action)) {
    zq::JsonWriter writer;
    zq::write_json_node_canonical(retrieve->request, writer);
    if (!zq::parse_json(writer.text())) __builtin_trap();
  }
  return 0;
}
