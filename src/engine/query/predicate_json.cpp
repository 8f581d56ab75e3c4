/*
 * Reads and writes the externally tagged JSON form of a Predicate and of its CompareOp.
 * serialize_predicate visits the variant and writes each node as a one-key object: leaves get a
 * nested field object, while And and Or get a two-element array that recurses through write_pair.
 * deserialize_predicate matches the first key against kVariants and hands the content to one
 * reader per variant. The leaf readers let read_record walk the fields against a RecordShape and
 * fill one optional per field. The pair reader recurses back into deserialize_predicate.
 */
#include "engine/query/predicate_json.h"

#include <array>
#include <optional>
#include <string_view>

#include "json/json_expect.h"
#include "storage/value_json.h"

namespace zq {

namespace {

// The position of each name here equals its Variant enumerator, because index_of results are
// compared directly with kAnd and kOr.
constexpr std::string_view kVariants[] = {"Compare", "In", "Between", "IsNull", "And", "Or"};
// The index of each name is cast to CompareOp when reading and is looked up from CompareOp when
// writing, so entry i must name the CompareOp whose value is i.
constexpr std::string_view kOps[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Like", "NotLike"};

// A field's position in these lists is the field number that the reader switches below handle, for
// example Compare's "value" is 2 and falls to the default case.
constexpr std::string_view kCompareFields[] = {"column", "op", "value"};
constexpr std::string_view kInFields[] = {"column", "values", "negated"};
constexpr std::string_view kBetweenFields[] = {"column", "low", "high", "negated"};
constexpr std::string_view kIsNullFields[] = {"column", "negated"};

// Each mask has one set bit per entry of its field list: three for Compare and In, four for
// Between, two for IsNull.
constexpr RecordShape kCompareShape{"struct variant Predicate::Compare", kCompareFields, 0b111};
constexpr RecordShape kInShape{"struct variant Predicate::In", kInFields, 0b111};
constexpr RecordShape kBetweenShape{"struct variant Predicate::Between", kBetweenFields, 0b1111};
constexpr RecordShape kIsNullShape{"struct variant Predicate::IsNull", kIsNullFields, 0b11};

enum Variant : size_t { kCompare, kIn, kBetween, kIsNull, kAnd, kOr };

// Linear scan with exact, case-sensitive comparison that returns the first match, so "eq" is not
// found for "Eq".
std::optional<size_t> index_of(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Copies the view into an owned string so the Predicate owns its column name.
JsonResult<std::string> read_column(const JsonNode& node) {
  ZQ_JSON_ASSIGN_OR_RETURN(std::string_view column, read_string(node));
  return std::string(column);
}

// Anything but an array fails with an expectation of "a sequence". An empty array yields no
// values, and the first element that fails to deserialize aborts the whole list.
JsonResult<std::vector<Value>> read_values(const JsonNode& node) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  std::vector<Value> values;
  values.reserve(node.size());
  for (size_t i = 0; i < node.size(); ++i) {
    ZQ_JSON_ASSIGN_OR_RETURN(Value v, deserialize_value(node.at(i)));
    values.push_back(std::move(v));
  }
  return values;
}

JsonResult<Predicate> read_compare(const JsonNode& content) {
  std::optional<std::string> column;
  std::optional<CompareOp> op;
  std::optional<Value> value;
  // The callback only stores each field. The Predicate is built after read_record returns, from
  // whatever the optionals hold.
  ZQ_JSON_TRY(
      read_record(content, kCompareShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(column, read_column(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(op, deserialize_compare_op(v));
            break;
          }
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(value, deserialize_value(v));
            break;
          }
        }
        return {};
      }));
  // The dereferences rely on read_record having delivered all three fields whenever it succeeds.
  return Predicate{Predicate::Compare{std::move(*column), *op, std::move(*value)}};
}

JsonResult<Predicate> read_in(const JsonNode& content) {
  std::optional<std::string> column;
  std::optional<std::vector<Value>> values;
  std::optional<bool> negated;
  ZQ_JSON_TRY(
      read_record(content, kInShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(column, read_column(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(values, read_values(v));
            break;
          }
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(negated, read_bool(v));
            break;
          }
        }
        return {};
      }));
  return Predicate{Predicate::In{std::move(*column), std::move(*values), *negated}};
}

JsonResult<Predicate> read_between(const JsonNode& content) {
  std::optional<std::string> column;
  std::optional<Value> low;
  std::optional<Value> high;
  std::optional<bool> negated;
  ZQ_JSON_TRY(
      read_record(content, kBetweenShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(column, read_column(v));
            break;
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(low, deserialize_value(v));
            break;
          }
          case 2: {
            ZQ_JSON_ASSIGN_OR_RETURN(high, deserialize_value(v));
            break;
          }
          default: {
            ZQ_JSON_ASSIGN_OR_RETURN(negated, read_bool(v));
            break;
          }
        }
        return {};
      }));
  return Predicate{
      Predicate::Between{std::move(*column), std::move(*low), std::move(*high), *negated}};
}

JsonResult<Predicate> read_is_null(const JsonNode& content) {
  std::optional<std::string> column;
  std::optional<bool> negated;
  ZQ_JSON_TRY(
      read_record(content, kIsNullShape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        // IsNull has only two fields, so anything but field 0 is "negated".
        if (field == 0) {
          ZQ_JSON_ASSIGN_OR_RETURN(column, read_column(v));
        } else {
          ZQ_JSON_ASSIGN_OR_RETURN(negated, read_bool(v));
        }
        return {};
      }));
  return Predicate{Predicate::IsNull{std::move(*column), *negated}};
}

// [P, Q] of And and Or: elements are read before the length is judged, as a sequence reader
// meets them.
JsonResult<Predicate> read_pair(const JsonNode& content, bool is_and) {
  // One label serves both as the type expectation and, with " with 2 elements" appended, as the
  // length message.
  const std::string_view expecting =
      is_and ? "tuple variant Predicate::And" : "tuple variant Predicate::Or";
  if (!content.is_array()) return json_fail(invalid_type(content, expecting));
  std::optional<Predicate> left;
  std::optional<Predicate> right;
  // Elements are decoded before the length is checked, so a bad first element is reported ahead of
  // a short array. For example, [P] decodes P and only then fails with length 1.
  if (content.size() > 0) {
    ZQ_JSON_ASSIGN_OR_RETURN(left, deserialize_predicate(content.at(0)));
  }
  if (content.size() > 1) {
    ZQ_JSON_ASSIGN_OR_RETURN(right, deserialize_predicate(content.at(1)));
  }
  // An empty array also lands here: invalid_length(0, ...) at the array's end position.
  if (content.size() < 2) {
    return json_fail(invalid_length(content.size(), std::string(expecting) + " with 2 elements",
                                    content.end_position()));
  }
  // For [P,Q,R], P and Q are decoded and the error points at R, which is never read.
  if (content.size() > 2) return json_fail(trailing_characters(content.at(2)));
  // The size is exactly 2 here, so both optionals are filled.
  if (is_and) return Predicate{Predicate::And{std::move(*left), std::move(*right)}};
  return Predicate{Predicate::Or{std::move(*left), std::move(*right)}};
}

// Opens {"Variant":{ ; write_leaf_end must close both objects.
void write_leaf_start(JsonWriter& out, std::string_view variant) {
  out.begin_object();
  out.key(variant);
  out.begin_object();
}

void write_leaf_end(JsonWriter& out) {
  out.end_object();
  out.end_object();
}

// Recursion depth follows the predicate's And/Or nesting.
void write_pair(JsonWriter& out, std::string_view variant, const Predicate& left,
                const Predicate& right) {
  out.begin_object();
  out.key(variant);
  out.begin_array();
  serialize_predicate(left, out);
  serialize_predicate(right, out);
  out.end_array();
  out.end_object();
}

}  // namespace

void serialize_compare_op(CompareOp op, JsonWriter& out) {
  // The operator's numeric value indexes kOps directly.
  out.write_string(kOps[static_cast<size_t>(op)]);
}

// Accepts both "Lt" and {"Lt":null}. For the object form, key "Lt" is found at index 2 and cast to
// CompareOp 2.
JsonResult<CompareOp> deserialize_compare_op(const JsonNode& node) {
  if (node.is_string()) {
    auto op = index_of(kOps, node.as_string());
    if (!op) return json_fail(unknown_variant(node.as_string(), kOps, node.end_position()));
    return static_cast<CompareOp>(*op);
  }
  // Any other JSON type fails at its start, while an empty object fails at its end.
  if (!node.is_object()) return json_fail(JsonError("expected value", node.begin_position()));
  if (node.size() == 0) return json_fail(JsonError("expected value", node.end_position()));
  JsonNode key = node.key(0);
  auto op = index_of(kOps, key.as_string());
  if (!op) return json_fail(unknown_variant(key.as_string(), kOps, key.end_position()));
  // The operator carries no data, so the value of its key must be null.
  if (!node.value(0).is_null()) return json_fail(invalid_type(node.value(0), "unit"));
  // Checked after the key and value so that their errors take precedence. Extra keys are reported
  // at the end of the first value.
  if (node.size() > 1) return json_fail(JsonError("expected value", node.value(0).end_position()));
  return static_cast<CompareOp>(*op);
}

void serialize_predicate(const Predicate& predicate, JsonWriter& out) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Predicate::Compare>) {
          write_leaf_start(out, "Compare");
          out.key("column");
          out.write_string(n.column);
          out.key("op");
          serialize_compare_op(n.op, out);
          out.key("value");
          serialize_value(n.value, out);
          write_leaf_end(out);
        } else if constexpr (std::is_same_v<T, Predicate::In>) {
          write_leaf_start(out, "In");
          out.key("column");
          out.write_string(n.column);
          out.key("values");
          out.begin_array();
          // Values keep their order, and an empty list writes [].
          for (const Value& v : n.values) serialize_value(v, out);
          out.end_array();
          out.key("negated");
          out.write_bool(n.negated);
          write_leaf_end(out);
        } else if constexpr (std::is_same_v<T, Predicate::Between>) {
          write_leaf_start(out, "Between");
          out.key("column");
          out.write_string(n.column);
          out.key("low");
          serialize_value(n.low, out);
          out.key("high");
          serialize_value(n.high, out);
          out.key("negated");
          out.write_bool(n.negated);
          write_leaf_end(out);
        } else if constexpr (std::is_same_v<T, Predicate::IsNull>) {
          write_leaf_start(out, "IsNull");
          out.key("column");
          out.write_string(n.column);
          out.key("negated");
          out.write_bool(n.negated);
          write_leaf_end(out);
        } else if constexpr (std::is_same_v<T, Predicate::And>) {
          write_pair(out, "And", *n.left, *n.right);
        } else {
          write_pair(out, "Or", *n.left, *n.right);
        }
      },
      predicate.node);
}

JsonResult<Predicate> deserialize_predicate(const JsonNode& node) {
  // A bare string never succeeds, because every variant carries content. A known name yields a
  // type error that says whether a tuple or struct variant was expected: "And" gives tuple,
  // "IsNull" gives struct. An unknown name yields unknown_variant listing all six.
  if (node.is_string()) {
    std::string_view name = node.as_string();
    auto variant = index_of(kVariants, name);
    if (!variant) return json_fail(unknown_variant(name, kVariants, node.end_position()));
    const bool tuple = *variant == kAnd || *variant == kOr;
    return json_fail(invalid_type("unit variant", tuple ? "tuple variant" : "struct variant",
                                  node.end_position()));
  }
  if (!node.is_object()) return json_fail(JsonError("expected value", node.begin_position()));
  if (node.size() == 0) return json_fail(JsonError("expected value", node.end_position()));
  // Only the first key selects the variant.
  JsonNode key = node.key(0);
  auto variant = index_of(kVariants, key.as_string());
  if (!variant) return json_fail(unknown_variant(key.as_string(), kVariants, key.end_position()));
  JsonNode content = node.value(0);
  // Reading the content first makes its errors win over the extra-key error below.
  JsonResult<Predicate> result = [&]() -> JsonResult<Predicate> {
    switch (*variant) {
      case kCompare:
        return read_compare(content);
      case kIn:
        return read_in(content);
      case kBetween:
        return read_between(content);
      case kIsNull:
        return read_is_null(content);
      case kAnd:
        return read_pair(content, true);
      // index_of yields only 0 to 5, so the default case is Or.
      default:
        return read_pair(content, false);
    }
  }();
  // A second key fails only after the content has read cleanly. For example,
  // {"IsNull":{...},"x":1} fails at the end of the IsNull content.
  if (result && node.size() > 1) {
    return json_fail(JsonError("expected value", content.end_position()));
  }
  return result;
}

}  // namespace zq
