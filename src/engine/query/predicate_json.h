// Predicate JSON: the stored form of a Predicate and of its CompareOp, as the catalog keeps CHECK
// constraints (TableMeta.checks) in the manifest and inside single-file images.
//
// The form is externally tagged and carries no version, so it is fixed by the data already
// stored. Writing (compact, keys in declaration order):
//
//   Compare  {"Compare":{"column":COL,"op":OP,"value":V}}
//   In       {"In":{"column":COL,"values":[V,...],"negated":B}}
//   Between  {"Between":{"column":COL,"low":V,"high":V,"negated":B}}
//   IsNull   {"IsNull":{"column":COL,"negated":B}}
//   And      {"And":[P,Q]}
//   Or       {"Or":[P,Q]}
//   OP       "Eq" "Ne" "Lt" "Le" "Gt" "Ge" "Like" "NotLike"
//
// Values use the stored JSON form of Value (storage/value_json.h). Reading also accepts a leaf's
// fields as an array in declaration order, leaf keys in any order (unknown keys skipped), and an
// operator as {"Eq":null}. A predicate read back equals the predicate written. Reading errors are
// the JSON reader's messages with their positions; the catalog reader reports them as Manifest
// errors.
#pragma once

#include "engine/query/predicate.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_writer.h"

namespace zq {

void serialize_predicate(const Predicate& predicate, JsonWriter& out);
JsonResult<Predicate> deserialize_predicate(const JsonNode& node);

void serialize_compare_op(CompareOp op, JsonWriter& out);
JsonResult<CompareOp> deserialize_compare_op(const JsonNode& node);

}  // namespace zq
