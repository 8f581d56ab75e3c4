/*
 * Turns a JSON retrieval request into one of three variants. The variant is named by its "kind"
 * member, and its fields come either from the object's members or, in order, from an array's
 * elements. read_internally_tagged reads the tag with read_tag and hands off to read_variant.
 * read_variant pairs each variant with a RecordShape of field names and a required-field mask.
 * Each field value is dispatched by its declaration index to a read_field overload. Parse and read
 * errors become Query errors. Bounds are a separate check, check_retrieval_request_bounds, which
 * deserialization does not call.
 */
#include "retrieval/request.h"

#include <array>
#include <cmath>
#include <span>

#include "json/json_expect.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace zq {

namespace {

// The order in which the tag's expectation lists the variants.
constexpr std::array<std::string_view, 3> kVariantNames = {"hybrid", "full_text", "vector"};
// Index order must match the comparisons in metric_named.
constexpr std::array<std::string_view, 2> kMetricNames = {"cosine", "squared_euclidean"};

// A field's position here is its declaration index, so these lists must stay in step with the case
// numbers of the read_field switches.
constexpr std::array<std::string_view, 7> kFullTextFields = {
    "sql", "params", "id_column", "text_columns", "query", "limit", "index"};
constexpr std::array<std::string_view, 8> kVectorFields = {
    "sql", "params", "id_column", "vector_column", "query", "metric", "limit", "index"};
constexpr std::array<std::string_view, 13> kHybridFields = {
    "sql",          "params",          "id_column", "text_columns", "vector_column",
    "query",        "vector_query",    "metric",    "text_weight",  "candidate_limit",
    "limit",        "text_index",      "vector_index"};

// Bit i set: field i must be present. `params` and the index names may be left out.
constexpr uint64_t required_mask(size_t field_count, std::initializer_list<size_t> optional) {
  // For example, required_mask(7, {1, 6}) starts from 127 (binary 1111111), then clears bit 1 (2)
  // and bit 6 (64), giving 61. The shift needs field_count below 64; the largest here is 13.
  uint64_t mask = (uint64_t{1} << field_count) - 1;
  for (size_t field : optional) mask &= ~(uint64_t{1} << field);
  return mask;
}

// Full text leaves params (1) and index (6) optional, vector leaves params (1) and index (7), and
// hybrid leaves params (1) and both index names (11, 12).
const RecordShape kFullTextShape{"struct variant RetrievalRequest::FullText", kFullTextFields,
                                 required_mask(7, {1, 6}), 0, true};
const RecordShape kVectorShape{"struct variant RetrievalRequest::Vector", kVectorFields,
                               required_mask(8, {1, 7}), 0, true};
const RecordShape kHybridShape{"struct variant RetrievalRequest::Hybrid", kHybridFields,
                               required_mask(13, {1, 11, 12}), 0, true};

// ---- field values ----------------------------------------------------------------------------

JsonResult<void> read_text(const JsonNode& node, std::string& out) {
  // Copies the view into an owned string, since the view points into the document.
  ZQ_JSON_ASSIGN_OR_RETURN(std::string_view text, read_string(node));
  out.assign(text);
  return {};
}

// Each element of any JSON type is kept as its own JSON text. For example, the number 5 becomes
// "5", and a string a becomes "\"a\"", quotes included.
JsonResult<void> read_params(const JsonNode& node, std::vector<std::string>& out) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  // Cleared first so that the read replaces, rather than appends to, whatever the field held.
  out.clear();
  out.reserve(node.size());
  for (size_t i = 0; i < node.size(); ++i) {
    JsonWriter writer;
    write_json_node(node.at(i), writer);
    out.push_back(writer.take());
  }
  return {};
}

// Every element must be a string; the first one that is not fails the whole list.
JsonResult<void> read_text_list(const JsonNode& node, std::vector<std::string>& out) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  out.clear();
  out.reserve(node.size());
  for (size_t i = 0; i < node.size(); ++i) {
    ZQ_JSON_ASSIGN_OR_RETURN(std::string_view text, read_string(node.at(i)));
    out.emplace_back(text);
  }
  return {};
}

// Components are read as 32-bit floats through read_f32, and any element it rejects fails the
// vector.
JsonResult<void> read_vector(const JsonNode& node, std::vector<float>& out) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  out.clear();
  out.reserve(node.size());
  for (size_t i = 0; i < node.size(); ++i) {
    ZQ_JSON_ASSIGN_OR_RETURN(float component, read_f32(node.at(i)));
    out.push_back(component);
  }
  return {};
}

JsonResult<void> read_count(const JsonNode& node, uint64_t& out) {
  ZQ_JSON_ASSIGN_OR_RETURN(out, read_u64(node));
  return {};
}

JsonResult<VectorMetric> metric_named(std::string_view name, JsonPosition at) {
  if (name == kMetricNames[0]) return VectorMetric::Cosine;
  if (name == kMetricNames[1]) return VectorMetric::SquaredEuclidean;
  return json_fail(unknown_variant(name, kMetricNames, at));
}

// A metric is its name, or an object whose one key is the name and whose value is null or {}.
JsonResult<void> read_metric(const JsonNode& node, VectorMetric& out) {
  // The plain form, such as "cosine".
  if (node.is_string()) {
    ZQ_JSON_ASSIGN_OR_RETURN(out, metric_named(node.as_string(), node.end_position()));
    return {};
  }
  if (!node.is_object()) return json_fail(invalid_type(node, "string or map"));
  // For example, {"cosine": null} and {"cosine": {}} pass, while {} or an object with two keys
  // fails here.
  if (node.size() != 1) {
    return json_fail(JsonError("invalid value: map, expected map with a single key",
                               node.end_position()));
  }
  // An unknown name is reported at the key's position, not at the object's.
  ZQ_JSON_ASSIGN_OR_RETURN(out, metric_named(node.key(0).as_string(), node.key(0).end_position()));
  const JsonNode content = node.value(0);
  // Any other content, such as {"cosine": 1}, is not a unit variant and fails.
  if (content.is_null() || (content.is_object() && content.size() == 0)) return {};
  return json_fail(invalid_type(content, "unit variant"));
}

JsonResult<void> read_index_name(const JsonNode& node, std::optional<std::string>& out) {
  // An explicit null clears the name, the same as leaving the optional field out.
  if (node.is_null()) {
    out.reset();
    return {};
  }
  if (!node.is_string()) return json_fail(invalid_type(node, "a string"));
  // An empty string is kept here; find_named_retrieval_index rejects it later, when the search
  // runs.
  out.emplace(node.as_string());
  return {};
}

// ---- the variants' fields, by declaration index ----------------------------------------------

JsonResult<void> read_field(RetrievalRequest::FullText& r, size_t field, const JsonNode& v) {
  // The default case serves the last field, index.
  switch (field) {
    case 0: return read_text(v, r.sql);
    case 1: return read_params(v, r.params);
    case 2: return read_text(v, r.id_column);
    case 3: return read_text_list(v, r.text_columns);
    case 4: return read_text(v, r.query);
    case 5: return read_count(v, r.limit);
    default: return read_index_name(v, r.index);
  }
}

JsonResult<void> read_field(RetrievalRequest::Vector& r, size_t field, const JsonNode& v) {
  switch (field) {
    case 0: return read_text(v, r.sql);
    case 1: return read_params(v, r.params);
    case 2: return read_text(v, r.id_column);
    case 3: return read_text(v, r.vector_column);
    case 4: return read_vector(v, r.query);
    case 5: return read_metric(v, r.metric);
    case 6: return read_count(v, r.limit);
    default: return read_index_name(v, r.index);
  }
}

JsonResult<void> read_field(RetrievalRequest::Hybrid& r, size_t field, const JsonNode& v) {
  switch (field) {
    case 0: return read_text(v, r.sql);
    case 1: return read_params(v, r.params);
    case 2: return read_text(v, r.id_column);
    case 3: return read_text_list(v, r.text_columns);
    case 4: return read_text(v, r.vector_column);
    case 5: return read_text(v, r.query);
    case 6: return read_vector(v, r.vector_query);
    case 7: return read_metric(v, r.metric);
    // Any f64 is accepted here; the range check happens in check_retrieval_request_bounds.
    case 8: {
      ZQ_JSON_ASSIGN_OR_RETURN(r.text_weight, read_f64(v));
      return {};
    }
    case 9: return read_count(v, r.candidate_limit);
    case 10: return read_count(v, r.limit);
    case 11: return read_index_name(v, r.text_index);
    default: return read_index_name(v, r.vector_index);
  }
}

// The variant's fields (read_field above, by the variant's type).
template <typename Variant>
JsonResult<void> read_object_fields(const JsonNode& object, const std::vector<size_t>& members,
                                    const RecordShape& shape, Variant& out) {
  // The lambda lets the generic reader call the read_field overload chosen by Variant.
  return read_tagged_object_fields(object, members, shape, out,
                                   [](Variant& v, size_t field, const JsonNode& value) {
                                     return read_field(v, field, value);
                                   });
}

template <typename Variant>
JsonResult<void> read_array_fields(const JsonNode& array, const RecordShape& shape, Variant& out) {
  return read_tagged_array_fields(array, shape, out,
                                  [](Variant& v, size_t field, const JsonNode& value) {
                                    return read_field(v, field, value);
                                  });
}

enum class Tag : uint8_t { FullText, Vector, Hybrid };

JsonResult<Tag> read_tag(const JsonNode& node) {
  if (!node.is_string()) return json_fail(invalid_type(node, "variant identifier"));
  const std::string_view name = node.as_string();
  if (name == "full_text") return Tag::FullText;
  if (name == "vector") return Tag::Vector;
  if (name == "hybrid") return Tag::Hybrid;
  // The error lists the choices in kVariantNames order, not in the order tested above.
  return json_fail(unknown_variant(name, kVariantNames, node.end_position()));
}

// The fields of the tagged variant, from the object's kept members or the array's elements.
// Errors here carry no position.
JsonResult<RetrievalRequest> read_variant(Tag tag, const JsonNode& root,
                                          const std::vector<size_t>* members) {
  // Takes the empty variant by value, fills it, and moves it into the request. A non-null members
  // pointer means the object form.
  auto read = [&](auto variant, const RecordShape& shape) -> JsonResult<RetrievalRequest> {
    JsonResult<void> read_result = members ? read_object_fields(root, *members, shape, variant)
                                           : read_array_fields(root, shape, variant);
    // The position is dropped from every field error, whether the fields came from members or from
    // an array.
    if (!read_result) return json_fail(read_result.error().without_position());
    return RetrievalRequest{std::move(variant)};
  };
  switch (tag) {
    case Tag::FullText: return read(RetrievalRequest::FullText{}, kFullTextShape);
    case Tag::Vector: return read(RetrievalRequest::Vector{}, kVectorShape);
    // Hybrid breaks out to the shared return below, so that every path returns.
    case Tag::Hybrid: break;
  }
  return read(RetrievalRequest::Hybrid{}, kHybridShape);
}

JsonResult<RetrievalRequest> read_request(const JsonNode& root) {
  return read_internally_tagged(root, "kind", "RetrievalRequest", read_tag, read_variant);
}

// Between 1 and kMaxRetrievalTextColumns columns.
bool text_columns_in_bounds(const std::vector<std::string>& columns) {
  return !columns.empty() && columns.size() <= kMaxRetrievalTextColumns;
}

}  // namespace

Result<RetrievalRequest> deserialize_retrieval_request(std::string_view text) {
  JsonResult<JsonDocument> document = parse_json(text);
  // The JSON error's text, with position where it has one, becomes the Query message.
  if (!document) return fail(DbError::query(document.error().to_string()));
  JsonResult<RetrievalRequest> request = read_request(document->root());
  if (!request) return fail(DbError::query(request.error().to_string()));
  return std::move(*request);
}

Status check_retrieval_request_bounds(const RetrievalRequest& request) {
  if (const auto* r = std::get_if<RetrievalRequest::FullText>(&request.form)) {
    // Full text fails on a limit, query length or column count over its bound, with one message
    // for all three.
    if (r->limit > kMaxRetrievalHits || r->query.size() > kMaxRetrievalQueryBytes ||
        !text_columns_in_bounds(r->text_columns)) {
      return fail(DbError::query("Invalid full-text bounds"));
    }
    return ok();
  }
  if (const auto* r = std::get_if<RetrievalRequest::Vector>(&request.form)) {
    // Only the limit is bounded here; the query's length is checked during the search itself.
    if (r->limit > kMaxRetrievalHits) return fail(DbError::query("At most 100 vector results"));
    return ok();
  }
  // Neither full text nor vector, so the form is taken to be hybrid.
  const auto& r = std::get<RetrievalRequest::Hybrid>(request.form);
  // NaN and the infinities fail isfinite; 0 and 1 themselves pass.
  const bool weight_ok = std::isfinite(r.text_weight) && r.text_weight >= 0.0 &&
                         r.text_weight <= 1.0;
  // For example, candidate_limit 10 with limit 20 fails, and so does a candidate_limit of 0.
  if (!weight_ok || r.candidate_limit < 1 || r.candidate_limit > kMaxRetrievalHits ||
      r.limit > r.candidate_limit || r.limit > kMaxRetrievalHits ||
      r.query.size() > kMaxRetrievalQueryBytes || !text_columns_in_bounds(r.text_columns)) {
    return fail(DbError::query("Invalid hybrid search bounds or weight"));
  }
  return ok();
}

}  // namespace zq
