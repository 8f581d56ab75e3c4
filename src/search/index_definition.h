// RetrievalIndexDefinition: what a named persistent retrieval index is (its name, source table,
// document-ID column and kind), with the rules every definition must meet.
//
// A definition is plain data: it owns its texts, copies are independent and equality compares
// every field byte for byte (the order of full-text columns is significant). Validation changes
// nothing. Identifiers are never case-folded or normalised. The parser builds it, the catalog
// stores it and the retrieval module builds indexes from it: it sits here, beside the vector
// metrics it names, below all three.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "search/vector_metric.h"

namespace zq {

inline constexpr size_t kMaxRetrievalIdentifierBytes = 256;
inline constexpr size_t kMaxRetrievalTextColumns = 16;

struct RetrievalIndexKind {
  struct FullText {
    std::vector<std::string> text_columns;  // in the order the document joins them
    bool operator==(const FullText&) const = default;
  };
  struct Vector {
    std::string vector_column;
    VectorMetric metric = VectorMetric::Cosine;
    uint64_t dimensions = 0;
    bool operator==(const Vector&) const = default;
  };
  std::variant<FullText, Vector> form;
  bool operator==(const RetrievalIndexKind&) const = default;
};

struct RetrievalIndexDefinition {
  std::string name;
  std::string table;
  std::string id_column;
  RetrievalIndexKind index;
  bool operator==(const RetrievalIndexDefinition&) const = default;
};

// Whether `text` is 1 to 256 bytes without a control character (U+0000..U+001F, U+007F..U+009F).
bool is_valid_retrieval_identifier(std::string_view text);

// Checks, in order: name, table and id_column; then the kind's columns (and dimensions). The
// first failure is a Schema error; the metric is not checked.
Status validate_retrieval_index_definition(const RetrievalIndexDefinition& definition);

}  // namespace zq
