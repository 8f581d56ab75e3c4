// Fuzzes the retrieval request reader: any input gives a request or a Query error, never a
// crash; a request that was read passes or fails its bounds with Query, and every parameter it
// kept reads back as JSON and converts to a value or the parameter message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/json_reader.h"
#include "retrieval/request.h"
#include "retrieval/retrieval_select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zq::Result<zq::RetrievalRequest> request = zq::deserialize_retrieval_request(text);
  if (!request) {
    if (!request.error().is(zq::ErrorKind::Query)) __builtin_trap();
    return 0;
  }
  zq::Status bounds = zq::check_retrieval_request_bounds(*request);
  if (!bounds && !bounds.error().is(zq::ErrorKind::Query)) __builtin_trap();
  std::visit(
      [](const auto& form) {
        for (const std::string& param : form.params) {
          auto parsed = zq::parse_json(param);
          if (!parsed) __builtin_trap();
          auto value = zq::convert_retrieval_parameter(parsed->root());
          if (!value && !value.error().is(zq::ErrorKind::Query)) __builtin_trap();
        }
      },
      request->form);
  return 0;
}
