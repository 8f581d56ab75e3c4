// The stored JSON form of a Value, used inside catalog records (DEFAULT values, persisted index
// keys) and predicate JSON. It is externally tagged and compact:
//
//   Null     "Null"                 (reading also takes {"Null":null})
//   Int      {"Int":-5}
//   Decimal  {"Decimal":1500000}    the raw count of millionths, up to 39 digits
//   Text     {"Text":"abc"}         escaped as the JSON writer escapes every string
//   Blob     {"Blob":[1,2,255]}     the bytes as decimal numbers; an empty blob is []
//
// Writing is byte-stable (equal values give equal bytes). Reading refuses everything else with
// the JSON reader's messages; its caller reports them as a Manifest error.
#pragma once

#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_writer.h"
#include "storage/value.h"

namespace zq {

void serialize_value(const Value& value, JsonWriter& out);

// Reads one value in its stored JSON form:
//   - a string: "Null"; another variant's name fails with "invalid type: unit variant, expected
//     newtype variant" (those variants carry a payload); any other name with "unknown variant
//     `{}`, expected one of `Null`, `Int`, `Decimal`, `Text`, `Blob`"
//   - an object with exactly one member whose key names the variant and whose value is: null
//     (Null), an integer within i64 (Int) or within i128 (Decimal; no fraction or exponent), a
//     string (Text), an array of integers 0 to 255 (Blob). An integer outside the range fails
//     with "number out of range", a value of another type with "invalid type: {}, expected {}",
//     a second member with "expected value" after the first member's value, an empty object
//     with "expected value" at its closing brace
//   - anything else fails with "expected value" at its first byte.
JsonResult<Value> deserialize_value(const JsonNode& node);

}  // namespace zq
