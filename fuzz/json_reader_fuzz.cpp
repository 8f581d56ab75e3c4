// Fuzzes the JSON reader: any bytes either parse or fail with a positioned message; a parsed
// document written back parses again to an equal document, and its canonical form parses too.
// The typed readers for Value run over whatever parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fault.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "storage/value_json.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) zq::raise_internal_fault(__FILE__, __LINE__, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = zq::parse_json(text);
  if (!doc) {
    check(!doc.error().message.empty() && doc.error().line >= 1, "errors carry a position");
    return 0;
  }
  zq::JsonNode root = doc->root();

  zq::JsonWriter as_read;
  zq::write_json_node(root, as_read);
  auto again = zq::parse_json(as_read.text());
  check(again.has_value(), "written document parses again");
  check(zq::json_equal(root, again->root()), "written document reads back equal");

  zq::JsonWriter canonical;
  zq::write_json_node_canonical(root, canonical);
  auto canonical_doc = zq::parse_json(canonical.text());
  check(canonical_doc.has_value(), "canonical document parses again");
  zq::JsonWriter canonical_again;
  zq::write_json_node_canonical(canonical_doc->root(), canonical_again);
  check(canonical_again.text() == canonical.text(), "canonical form is stable");

  auto value = zq::deserialize_value(root);
  if (value) {
    zq::JsonWriter w;
    zq::serialize_value(*value, w);
    auto value_doc = zq::parse_json(w.text());
    check(value_doc.has_value(), "a serialized value parses");
    auto back = zq::deserialize_value(value_doc->root());
    check(back.has_value() && *back == *value, "a serialized value reads back equal");
  }
  return 0;
}
