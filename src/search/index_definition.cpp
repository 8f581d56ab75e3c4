/*
 * Checks retrieval index definitions. is_valid_retrieval_identifier walks the text as UTF-8 and
 * rejects empty, over-long or control-bearing identifiers. validate_retrieval_index_definition
 * applies that check to the three shared names, then to the kind's columns and dimensions, and
 * returns the first Schema error it meets.
 */
#include "search/index_definition.h"

#include <unordered_set>

#include "base/unicode.h"

namespace zq {

bool is_valid_retrieval_identifier(std::string_view text) {
  // The length is counted in bytes, not code points, so 256 bytes of multibyte characters still
  // pass.
  if (text.empty() || text.size() > kMaxRetrievalIdentifierBytes) return false;
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    // i advances by the count decode_utf8 returns, and cp holds the decoded code point for the
    // range test below.
    i += decode_utf8(text, i, cp);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

Status validate_retrieval_index_definition(const RetrievalIndexDefinition& definition) {
  for (const std::string* id : {&definition.name, &definition.table, &definition.id_column}) {
    if (!is_valid_retrieval_identifier(*id)) {
      return fail(DbError::schema(
          "persistent retrieval identifiers must contain 1–256 non-control UTF-8 bytes"));
    }
  }
  if (const auto* full_text = std::get_if<RetrievalIndexKind::FullText>(&definition.index.form)) {
    const auto& columns = full_text->text_columns;
    bool valid = !columns.empty() && columns.size() <= kMaxRetrievalTextColumns;
    // The set holds views into columns, so duplicates are exact byte matches and "a" and "A" count
    // as distinct.
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; valid && i < columns.size(); ++i) {
      valid = is_valid_retrieval_identifier(columns[i]) && seen.insert(columns[i]).second;
    }
    if (!valid) {
      return fail(DbError::schema("full-text indexes require 1–16 distinct text columns"));
    }
    return ok();
  }
  // This is reached only when the form is not FullText, so std::get finds Vector here.
  const auto& vector = std::get<RetrievalIndexKind::Vector>(definition.index.form);
  // A dimensions value of 0 or anything above kMaxVectorDimensions fails; the metric is never
  // checked.
  if (!is_valid_retrieval_identifier(vector.vector_column) || vector.dimensions < 1 ||
      vector.dimensions > kMaxVectorDimensions) {
    return fail(DbError::schema("vector indexes require a column and dimensions in 1–4096"));
  }
  return ok();
}

}  // namespace zq
