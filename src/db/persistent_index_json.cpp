/*
 * Writes and reads the JSON forms of retrieval index definitions, kinds, catalog descriptors and
 * status records. The writers emit objects with keys in a fixed order through a JsonWriter. The
 * readers go through read_record with a RecordShape, whose field list gives the index passed to
 * each per-field callback. A kind is read through read_internally_tagged, which resolves the
 * "kind" tag with read_kind_tag and then hands the remaining members or array elements to
 * read_kind_variant. Each identifier is checked with check_retrieval_identifier as it is read, and
 * both sequence readers cap their length.
 */
#include "db/persistent_index_json.h"

#include <array>
#include <optional>
#include <string_view>

#include "json/json_expect.h"

namespace zq {

namespace {

// Used as the expected-type text when an identifier node is not a string.
constexpr std::string_view kIdentifierExpectation =
    "a nonempty identifier of at most 256 UTF-8 bytes";
constexpr std::string_view kSequenceLimitMessage = "persistent retrieval sequence exceeds its limit";

// Accepted tag names. read_kind_tag and metric_named compare against elements 0 and 1, and
// unknown_variant reports the whole array as the valid choices.
constexpr std::array<std::string_view, 2> kKindNames = {"full_text", "vector"};
constexpr std::array<std::string_view, 2> kMetricNames = {"cosine", "squared_euclidean"};
// Field names in declaration order. The read callbacks number their cases by this order (0 name, 1
// table, 2 id_column, 3 index), so reordering the names changes what each case reads.
constexpr std::array<std::string_view, 4> kDefinitionFields = {"name", "table", "id_column",
                                                               "index"};
constexpr std::array<std::string_view, 6> kDescriptorFields = {
    "definition", "cas_id", "encoded_bytes", "document_count", "generation", "rebuild_count"};
constexpr std::array<std::string_view, 1> kFullTextFields = {"text_columns"};
// Order matches read_vector_field's cases: 0 vector_column, 1 metric, and anything else
// dimensions.
constexpr std::array<std::string_view, 3> kVectorFields = {"vector_column", "metric",
                                                           "dimensions"};

const RecordShape kDefinitionShape{"struct RetrievalIndexDefinition", kDefinitionFields, 0xF, 0,
                                   true};
const RecordShape kDescriptorShape{"struct Descriptor", kDescriptorFields, 0x3F, 0, true};
const RecordShape kFullTextShape{"struct variant RetrievalIndexKind::FullText", kFullTextFields,
                                 0x1, 0, true};
const RecordShape kVectorShape{"struct variant RetrievalIndexKind::Vector", kVectorFields, 0x7, 0,
                               true};

// ---- writing ---------------------------------------------------------------------------------

void write_kind_json(const RetrievalIndexKind& kind, JsonWriter& out) {
  // The tag is written first as member "kind", followed by the chosen form's own members.
  out.begin_object();
  out.key("kind");
  if (const auto* full_text = std::get_if<RetrievalIndexKind::FullText>(&kind.form)) {
    out.write_string("full_text");
    out.key("text_columns");
    out.begin_array();
    for (const std::string& column : full_text->text_columns) out.write_string(column);
    out.end_array();
  } else {
    const auto& vector = std::get<RetrievalIndexKind::Vector>(kind.form);
    out.write_string("vector");
    out.key("vector_column");
    out.write_string(vector.vector_column);
    out.key("metric");
    // The written name must be one that metric_named accepts, or a written definition would fail
    // to read back.
    out.write_string(vector_metric_name(vector.metric));
    out.key("dimensions");
    out.write_u64(vector.dimensions);
  }
  out.end_object();
}

// ---- reading ---------------------------------------------------------------------------------

JsonResult<VectorMetric> metric_named(std::string_view name, JsonPosition at) {
  // Names match exactly and case-sensitively; anything else fails, listing both accepted names.
  if (name == kMetricNames[0]) return VectorMetric::Cosine;
  if (name == kMetricNames[1]) return VectorMetric::SquaredEuclidean;
  return json_fail(unknown_variant(name, kMetricNames, at));
}

JsonResult<VectorMetric> read_metric(const JsonNode& node) {
  // A non-string metric fails as a type error at the node, while an unknown string fails at the
  // node's end position.
  if (!node.is_string()) return json_fail(invalid_type(node, "variant identifier"));
  return metric_named(node.as_string(), node.end_position());
}

// The field index is ignored because the full-text shape has a single field, text_columns.
JsonResult<void> read_full_text_field(RetrievalIndexKind::FullText& out, size_t,
                                      const JsonNode& value) {
  ZQ_JSON_ASSIGN_OR_RETURN(out.text_columns, read_bounded_identifier_list(value));
  return {};
}

JsonResult<void> read_vector_field(RetrievalIndexKind::Vector& out, size_t field,
                                   const JsonNode& value) {
  switch (field) {
    case 0: {
      ZQ_JSON_ASSIGN_OR_RETURN(out.vector_column, check_retrieval_identifier(value));
      return {};
    }
    case 1: {
      ZQ_JSON_ASSIGN_OR_RETURN(out.metric, read_metric(value));
      return {};
    }
    default: {
      // Dimensions accept any u64; this reader applies no further bound.
      ZQ_JSON_ASSIGN_OR_RETURN(out.dimensions, read_u64(value));
      return {};
    }
  }
}

enum class KindTag : uint8_t { FullText, Vector };

JsonResult<KindTag> read_kind_tag(const JsonNode& node) {
  if (!node.is_string()) return json_fail(invalid_type(node, "variant identifier"));
  const std::string_view name = node.as_string();
  if (name == kKindNames[0]) return KindTag::FullText;
  if (name == kKindNames[1]) return KindTag::Vector;
  return json_fail(unknown_variant(name, kKindNames, node.end_position()));
}

// The variant's members other than the tag: `members` are the object's member positions, or
// null for the array form (the elements after the tag).
template <typename Variant, typename ReadField>
JsonResult<void> read_variant_fields(const JsonNode& node, const std::vector<size_t>* members,
                                     const RecordShape& shape, Variant& out,
                                     ReadField&& read_field) {
  // Object form: the tracker maps each key to a field index. A member for which accept yields no
  // field is skipped unread, and tracker.finish then decides the result at the object's end.
  if (members != nullptr) {
    FieldTracker tracker(shape);
    for (size_t member : *members) {
      ZQ_JSON_ASSIGN_OR_RETURN(std::optional<size_t> field, tracker.accept(node.key(member)));
      if (field) ZQ_JSON_TRY(read_field(out, *field, node.value(member)));
    }
    return tracker.finish(node.end_position());
  }
  // Array form: element 0 holds the tag, so the fields are the elements after it.
  const size_t given = node.size() - 1;
  const size_t fields = shape.fields.size();
  // Fields are read before the length checks, so an error in an early element is reported ahead of
  // a length error. For example, ["vector", "v"] reads vector_column and then fails with "... with
  // 3 elements".
  for (size_t i = 0; i < given && i < fields; ++i) ZQ_JSON_TRY(read_field(out, i, node.at(i + 1)));
  if (given < fields) {
    const std::string elements = fields == 1 ? " element" : " elements";
    return json_fail(invalid_length(
        given, std::string(shape.expecting) + " with " + std::to_string(fields) + elements,
        node.end_position()));
  }
  // A surplus element fails at the first extra one, element fields + 1 of the array.
  if (given > fields) return json_fail(trailing_characters(node.at(fields + 1)));
  return {};
}

JsonResult<RetrievalIndexKind> read_kind_variant(KindTag tag, const JsonNode& node,
                                                 const std::vector<size_t>* members) {
  if (tag == KindTag::FullText) {
    RetrievalIndexKind::FullText full_text;
    ZQ_JSON_TRY(read_variant_fields(node, members, kFullTextShape, full_text,
                                    read_full_text_field));
    return RetrievalIndexKind{std::move(full_text)};
  }
  RetrievalIndexKind::Vector vector;
  ZQ_JSON_TRY(read_variant_fields(node, members, kVectorShape, vector, read_vector_field));
  return RetrievalIndexKind{std::move(vector)};
}

JsonResult<uint64_t> read_counter(const JsonNode& node) { return read_u64(node); }

}  // namespace

// The canonical text is exactly write_definition_json's output, so any change there changes the
// bytes that definitions are compared by.
std::string canonical_definition_json(const RetrievalIndexDefinition& definition) {
  JsonWriter out(128);
  write_definition_json(definition, out);
  return out.take();
}

void write_definition_json(const RetrievalIndexDefinition& definition, JsonWriter& out) {
  out.begin_object();
  out.key("name");
  out.write_string(definition.name);
  out.key("table");
  out.write_string(definition.table);
  out.key("id_column");
  out.write_string(definition.id_column);
  out.key("index");
  write_kind_json(definition.index, out);
  out.end_object();
}

void write_descriptor_json(const Descriptor& descriptor, JsonWriter& out) {
  out.begin_object();
  out.key("definition");
  write_definition_json(descriptor.definition, out);
  out.key("cas_id");
  out.write_u64(descriptor.cas_id);
  out.key("encoded_bytes");
  out.write_u64(descriptor.encoded_bytes);
  out.key("document_count");
  out.write_u64(descriptor.document_count);
  out.key("generation");
  out.write_u64(descriptor.generation);
  out.key("rebuild_count");
  out.write_u64(descriptor.rebuild_count);
  out.end_object();
}

void write_retrieval_index_status_json(const RetrievalIndexStatus& status, JsonWriter& out) {
  out.begin_object();
  out.key("definition");
  write_definition_json(status.definition, out);
  out.key("document_count");
  out.write_u64(status.document_count);
  out.key("source_bytes");
  out.write_u64(status.source_bytes);
  out.key("persisted_bytes");
  out.write_u64(status.persisted_bytes);
  out.key("generation");
  out.write_u64(status.generation);
  out.key("snapshot_transaction");
  out.write_u64(status.snapshot_transaction);
  // Health is always written as "healthy"; no status field is consulted.
  out.key("health");
  out.write_string("healthy");
  out.key("pending_write");
  out.write_bool(status.pending_write);
  out.key("rebuild_count");
  out.write_u64(status.rebuild_count);
  out.end_object();
}

JsonResult<std::string> check_retrieval_identifier(const JsonNode& node) {
  if (!node.is_string()) return json_fail(invalid_type(node, kIdentifierExpectation));
  const std::string_view text = node.as_string();
  // A string that fails is_valid_retrieval_identifier gets the fixed message at its end position,
  // while a non-string gets a type error.
  if (!is_valid_retrieval_identifier(text)) {
    return json_fail(JsonError("invalid persistent retrieval identifier", node.end_position()));
  }
  return std::string(text);
}

JsonResult<std::vector<std::string>> read_bounded_identifier_list(const JsonNode& node) {
  if (!node.is_array()) {
    return json_fail(invalid_type(node, "a sequence containing at most 16 entries"));
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < node.size(); ++i) {
    // The element at position kMaxRetrievalTextColumns fails at its start position before it is
    // checked. Every earlier element has already been validated.
    if (i == kMaxRetrievalTextColumns) {
      return json_fail(JsonError(std::string(kSequenceLimitMessage), node.at(i).begin_position()));
    }
    ZQ_JSON_ASSIGN_OR_RETURN(std::string column, check_retrieval_identifier(node.at(i)));
    out.push_back(std::move(column));
  }
  return out;
}

JsonResult<std::vector<Descriptor>> read_bounded_descriptor_list(const JsonNode& node) {
  if (!node.is_array()) {
    return json_fail(invalid_type(node, "a sequence containing at most 16 entries"));
  }
  std::vector<Descriptor> out;
  for (size_t i = 0; i < node.size(); ++i) {
    // With kMaxRetrievalDescriptors at 16, a 17th descriptor (index 16) fails at its start, after
    // all 16 before it have been read in full.
    if (i == kMaxRetrievalDescriptors) {
      return json_fail(JsonError(std::string(kSequenceLimitMessage), node.at(i).begin_position()));
    }
    ZQ_JSON_ASSIGN_OR_RETURN(Descriptor descriptor, read_descriptor(node.at(i)));
    out.push_back(std::move(descriptor));
  }
  return out;
}

JsonResult<RetrievalIndexKind> read_retrieval_index_kind(const JsonNode& node) {
  return read_internally_tagged(node, "kind", "RetrievalIndexKind", read_kind_tag,
                                read_kind_variant);
}

JsonResult<RetrievalIndexDefinition> read_retrieval_index_definition(const JsonNode& node) {
  RetrievalIndexDefinition definition;
  // Field cases follow kDefinitionFields: name, table and id_column are identifiers, and the last
  // field is the kind.
  ZQ_JSON_TRY(read_record(node, kDefinitionShape,
                          [&](size_t field, const JsonNode& value) -> JsonResult<void> {
                            switch (field) {
                              case 0: {
                                ZQ_JSON_ASSIGN_OR_RETURN(definition.name,
                                                         check_retrieval_identifier(value));
                                return {};
                              }
                              case 1: {
                                ZQ_JSON_ASSIGN_OR_RETURN(definition.table,
                                                         check_retrieval_identifier(value));
                                return {};
                              }
                              case 2: {
                                ZQ_JSON_ASSIGN_OR_RETURN(definition.id_column,
                                                         check_retrieval_identifier(value));
                                return {};
                              }
                              default: {
                                ZQ_JSON_ASSIGN_OR_RETURN(definition.index,
                                                         read_retrieval_index_kind(value));
                                return {};
                              }
                            }
                          }));
  return definition;
}

JsonResult<Descriptor> read_descriptor(const JsonNode& node) {
  Descriptor descriptor;
  ZQ_JSON_TRY(read_record(node, kDescriptorShape,
                          [&](size_t field, const JsonNode& value) -> JsonResult<void> {
                            // Indexed by field number in kDescriptorFields order. Slot 0 is the
                            // definition, which is handled separately below, so the null pointer
                            // is never written through.
                            uint64_t* counters[] = {
                                nullptr,
                                &descriptor.cas_id,
                                &descriptor.encoded_bytes,
                                &descriptor.document_count,
                                &descriptor.generation,
                                &descriptor.rebuild_count,
                            };
                            if (field == 0) {
                              ZQ_JSON_ASSIGN_OR_RETURN(descriptor.definition,
                                                       read_retrieval_index_definition(value));
                              return {};
                            }
                            ZQ_JSON_ASSIGN_OR_RETURN(*counters[field], read_counter(value));
                            return {};
                          }));
  return descriptor;
}

bool compare_retrieval_index_kinds(const RetrievalIndexKind& a, const RetrievalIndexKind& b) {
  const auto* fa = std::get_if<RetrievalIndexKind::FullText>(&a.form);
  const auto* fb = std::get_if<RetrievalIndexKind::FullText>(&b.form);
  // If either kind is full text, they are equal only when both are and their columns match in
  // order. Otherwise both are vectors.
  if (fa != nullptr || fb != nullptr) {
    return fa != nullptr && fb != nullptr && fa->text_columns == fb->text_columns;
  }
  const auto& va = std::get<RetrievalIndexKind::Vector>(a.form);
  const auto& vb = std::get<RetrievalIndexKind::Vector>(b.form);
  return va.vector_column == vb.vector_column && va.metric == vb.metric &&
         va.dimensions == vb.dimensions;
}

bool compare_retrieval_index_definitions(const RetrievalIndexDefinition& a,
                                         const RetrievalIndexDefinition& b) {
  // Fields are compared as values, not through canonical text, so two definitions equal here
  // serialize identically only if their kinds' writers agree.
  return a.name == b.name && a.table == b.table && a.id_column == b.id_column &&
         compare_retrieval_index_kinds(a.index, b.index);
}

}  // namespace zq
