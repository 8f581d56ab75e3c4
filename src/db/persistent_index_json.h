// The JSON forms of the persistent retrieval records: a definition (canonical text embedded in
// every envelope and compared byte for byte when one is read), a catalog descriptor, and the
// status report's record of one index; their readers, which check every identifier as it is
// read, and the equality of two definitions.
//
// The readers take a record as an object with exactly its declared members (any order) or as an
// array of its values in declaration order. A kind is tagged by its member `kind`, which may
// stand anywhere in the object. The writers always write the object form, keys in declaration
// order, compact.
#pragma once

#include <string>
#include <vector>

#include "db/persistent_index.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_writer.h"
#include "search/index_definition.h"

namespace zq {

inline constexpr size_t kMaxRetrievalDescriptors = 16;

// The canonical JSON text of a definition: keys in declaration order, compact, non-ASCII text
// as raw UTF-8.
std::string canonical_definition_json(const RetrievalIndexDefinition& definition);
void write_definition_json(const RetrievalIndexDefinition& definition, JsonWriter& out);
void write_descriptor_json(const Descriptor& descriptor, JsonWriter& out);
void write_retrieval_index_status_json(const RetrievalIndexStatus& status, JsonWriter& out);

// One identifier: 1 to 256 bytes without a control character, else "invalid persistent
// retrieval identifier".
JsonResult<std::string> check_retrieval_identifier(const JsonNode& node);
JsonResult<RetrievalIndexDefinition> read_retrieval_index_definition(const JsonNode& node);
JsonResult<RetrievalIndexKind> read_retrieval_index_kind(const JsonNode& node);
JsonResult<Descriptor> read_descriptor(const JsonNode& node);
// `text_columns` and a manifest's `retrieval_indexes`: at most 16 entries, a 17th failing with
// "persistent retrieval sequence exceeds its limit".
JsonResult<std::vector<std::string>> read_bounded_identifier_list(const JsonNode& node);
JsonResult<std::vector<Descriptor>> read_bounded_descriptor_list(const JsonNode& node);

// Equality of two definitions field by field (text columns in order) and of two kinds.
bool compare_retrieval_index_definitions(const RetrievalIndexDefinition& a,
                                         const RetrievalIndexDefinition& b);
bool compare_retrieval_index_kinds(const RetrievalIndexKind& a, const RetrievalIndexKind& b);

}  // namespace zq
