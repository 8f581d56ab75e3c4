// The JSON forms of the persistent retrieval records: a definition (canonical text embedded in
// every envelope and compared byte for byte when one is read), a catalog descriptor, and the
// status report's record of one index.
#pragma once

#include <string>
#include <vector>

#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_writer.h"
#include "retrieval/definition.h"
#include "retrieval/persistent_index.h"

namespace zq {

// The canonical JSON text of a definition: keys in declaration order, compact.
std::string canonical_definition_json(const RetrievalIndexDefinition& definition);
void write_definition_json(const RetrievalIndexDefinition& definition, JsonWriter& out);
JsonResult<RetrievalIndexDefinition> read_definition_json(const JsonNode& node);

// Equality of two definitions field by field (text columns in order) and of two kinds.
bool compare_retrieval_index_definitions(const RetrievalIndexDefinition& a,
                                         const RetrievalIndexDefinition& b);
bool compare_retrieval_index_kinds(const RetrievalIndexKind& a, const RetrievalIndexKind& b);

}  // namespace zq
