// The JSON forms of retrieval definitions and descriptors: the canonical text byte for byte, the
// readers' two forms and their refusals, and definition equality.
#include "db/persistent_index_json.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json_reader.h"

namespace zq {
namespace {

// Full-text fixture whose columns run title then body; the equality test later reverses this order
// to show that order counts.
RetrievalIndexDefinition full_text_definition() {
  return RetrievalIndexDefinition{"docs_ft", "docs", "id",
                                  RetrievalIndexKind{RetrievalIndexKind::FullText{{"title", "body"}}}};
}

// Vector fixture with the squared Euclidean metric and 3 dimensions; its canonical text spells the
// metric as squared_euclidean.
RetrievalIndexDefinition vector_definition() {
  return RetrievalIndexDefinition{
      "docs_vec", "docs", "id",
      RetrievalIndexKind{RetrievalIndexKind::Vector{"embedding", VectorMetric::SquaredEuclidean, 3}}};
}

// The definition read from `text`, or the reader's message.
std::string read_definition(const std::string& text, RetrievalIndexDefinition* out = nullptr) {
  // A parse failure is prefixed with "parse: " so it can never match a reader message or "<ok>" in
  // the expectations.
  JsonResult<JsonDocument> doc = parse_json(text);
  if (!doc) return "parse: " + doc.error().to_string();
  JsonResult<RetrievalIndexDefinition> read = read_retrieval_index_definition(doc->root());
  if (!read) return read.error().message;
  // `out` is written only on success, so a failing read leaves the caller's value as it was.
  if (out != nullptr) *out = *read;
  return "<ok>";
}

// Canonical text has no whitespace and lists fields in declaration order, with the kind tag first
// inside the index object.
TEST(DefinitionJsonTest, CanonicalTextIsCompactInDeclarationOrder) {
  EXPECT_EQ(canonical_definition_json(full_text_definition()),
            R"({"name":"docs_ft","table":"docs","id_column":"id","index":{"kind":"full_text",)"
            R"("text_columns":["title","body"]}})");
  EXPECT_EQ(canonical_definition_json(vector_definition()),
            R"({"name":"docs_vec","table":"docs","id_column":"id","index":{"kind":"vector",)"
            R"("vector_column":"embedding","metric":"squared_euclidean","dimensions":3}})");
  // The table needs escaping, so the quote and backslash come out as \" and \\; the non-ASCII name
  // is written as raw UTF-8 with no escape.
  RetrievalIndexDefinition odd = full_text_definition();
  odd.table = "a\"b\\c";
  odd.name = "índice";
  EXPECT_EQ(canonical_definition_json(odd),
            R"({"name":"índice","table":"a\"b\\c","id_column":"id","index":{"kind":"full_text",)"
            R"("text_columns":["title","body"]}})");
}

TEST(DefinitionJsonTest, ReadsBothFormsAndWritesBackCanonically) {
  // Each fixture must read back from its own canonical text as an equal definition.
  for (const RetrievalIndexDefinition& d : {full_text_definition(), vector_definition()}) {
    RetrievalIndexDefinition read;
    ASSERT_EQ(read_definition(canonical_definition_json(d), &read), "<ok>");
    EXPECT_EQ(read, d);
  }
  RetrievalIndexDefinition read;
  // The tag may stand anywhere; keys in any order; the array forms.
  ASSERT_EQ(read_definition(R"({"index":{"dimensions":3,"kind":"vector","metric":)"
                            R"("squared_euclidean","vector_column":"embedding"},"id_column":"id",)"
                            R"("table":"docs","name":"docs_vec"})",
                            &read),
            "<ok>");
  EXPECT_EQ(read, vector_definition());
  // In the positional form the definition is [name, table, id_column, index], and the index is
  // [kind, fields...]; full_text has a single field, its column list.
  ASSERT_EQ(read_definition(R"(["docs_ft","docs","id",["full_text",["title","body"]]])", &read),
            "<ok>");
  EXPECT_EQ(read, full_text_definition());
}

TEST(DefinitionJsonTest, RefusesWhatTheFormatForbids) {
  // A valid prefix, so each case below fails only in its index part or at the top level.
  const std::string head = R"({"name":"n","table":"t","id_column":"id","index":)";
  // Seventeen entries, which the reader refuses as going past its sequence limit.
  const std::string seventeen =
      R"(["c0","c1","c2","c3","c4","c5","c6","c7","c8","c9","c10","c11","c12","c13","c14","c15","c16"])";
  struct Case {
    std::string text;
    std::string message;
  };
  // Messages must match exactly. In the positional form, lengths count the elements after the tag:
  // ["full_text"] is length 0 against 1, and ["vector","v","cosine"] is 2 against 3. Tab, U+0085
  // and the empty string all fail as identifiers, while a number fails as a type mismatch.
  const Case cases[] = {
      {head + R"({"kind":"full_text","text_columns":)" + seventeen + "}}",
       "persistent retrieval sequence exceeds its limit"},
      {head + R"({"kind":"full_text","text_columns":["a\tb"]}})",
       "invalid persistent retrieval identifier"},
      {head + R"({"kind":"full_text","text_columns":["a\u0085"]}})",
       "invalid persistent retrieval identifier"},
      {head + R"({"kind":"full_text","text_columns":[""]}})",
       "invalid persistent retrieval identifier"},
      {head + R"({"kind":"full_text","text_columns":[5]}})",
       "invalid type: integer `5`, expected a nonempty identifier of at most 256 UTF-8 bytes"},
      {head + R"({"kind":"full_text","text_columns":["a"],"extra":1}})",
       "unknown field `extra`, expected `text_columns`"},
      {head + R"({"text_columns":["a"]}})", "missing field `kind`"},
      {head + R"({"kind":"sparse","text_columns":["a"]}})",
       "unknown variant `sparse`, expected `full_text` or `vector`"},
      {head + R"(["full_text"]})",
       "invalid length 0, expected struct variant RetrievalIndexKind::FullText with 1 element"},
      {head + R"(["vector","v","cosine"]})",
       "invalid length 2, expected struct variant RetrievalIndexKind::Vector with 3 elements"},
      {head + R"({"kind":"vector","vector_column":"v","metric":"dot","dimensions":3}})",
       "unknown variant `dot`, expected `cosine` or `squared_euclidean`"},
      {head + R"({"kind":"vector","vector_column":"v","metric":"cosine","dimensions":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {head + R"(7})", "invalid type: integer `7`, expected internally tagged enum RetrievalIndexKind"},
      {R"({"name":"n","table":"t","id_column":"id"})", "missing field `index`"},
      {R"(["n","t"])", "invalid length 2, expected struct RetrievalIndexDefinition with 4 elements"},
  };
  // The offending text is streamed with any failure so that the case can be identified.
  for (const Case& c : cases) EXPECT_EQ(read_definition(c.text), c.message) << c.text;

  // Identifier length counts bytes: 256 pass, 257 do not; 128 two-byte characters pass, 86
  // three-byte characters (258 bytes) do not.
  std::string two_byte;
  // 128 two-byte characters make exactly 256 bytes, which is the limit.
  for (int i = 0; i < 128; ++i) two_byte += "é";
  std::string three_byte;
  for (int i = 0; i < 86; ++i) three_byte += "€";
  // The tail closes the name and uses the positional index form inside an object-form definition,
  // so the two forms can be mixed.
  const std::string tail = R"(","table":"t","id_column":"id","index":["full_text",["a"]]})";
  EXPECT_EQ(read_definition(R"({"name":")" + std::string(256, 'x') + tail), "<ok>");
  EXPECT_EQ(read_definition(R"({"name":")" + std::string(257, 'x') + tail),
            "invalid persistent retrieval identifier");
  EXPECT_EQ(read_definition(R"({"name":")" + two_byte + tail), "<ok>");
  EXPECT_EQ(read_definition(R"({"name":")" + three_byte + tail),
            "invalid persistent retrieval identifier");
  // A no-break space (bytes C2 A0) inside a name is accepted, unlike the tab and U+0085 above.
  EXPECT_EQ(read_definition(R"({"name":"a )" "\xC2\xA0" R"(b)" + tail), "<ok>");
}

TEST(DefinitionJsonTest, DescriptorsRoundTripAndTheListIsBounded) {
  // The fields are positional: definition, cas_id 4, encoded_bytes 1234, document_count 10,
  // generation 77, rebuild_count 2, which is the order they are written in.
  Descriptor d{vector_definition(), 4, 1234, 10, 77, 2};
  JsonWriter out;
  write_descriptor_json(d, out);
  // The definition is embedded as its canonical text, byte for byte.
  EXPECT_EQ(out.text(), R"({"definition":)" + canonical_definition_json(d.definition) +
                            R"(,"cas_id":4,"encoded_bytes":1234,"document_count":10,)"
                            R"("generation":77,"rebuild_count":2})");
  std::string list = "[";
  // Seventeen copies of the descriptor, with a comma before every copy but the first.
  for (int i = 0; i < 17; ++i) list += (i ? "," : "") + out.text();
  list += "]";
  JsonResult<JsonDocument> doc = parse_json(list);
  ASSERT_TRUE(doc);
  // The descriptor list is refused with the same limit message as the text_columns case.
  JsonResult<std::vector<Descriptor>> read = read_bounded_descriptor_list(doc->root());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "persistent retrieval sequence exceeds its limit");

  // A one-element list reads back as a descriptor equal to the one written.
  JsonResult<JsonDocument> one = parse_json("[" + out.text() + "]");
  ASSERT_TRUE(one);
  JsonResult<std::vector<Descriptor>> single = read_bounded_descriptor_list(one->root());
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0], d);
}

TEST(DefinitionJsonTest, EqualityComparesEveryFieldAndColumnOrder) {
  RetrievalIndexDefinition a = full_text_definition();
  RetrievalIndexDefinition b = a;
  EXPECT_TRUE(compare_retrieval_index_definitions(a, b));
  // Reversing the same two columns makes the definitions unequal, so column order is significant.
  std::get<RetrievalIndexKind::FullText>(b.index.form).text_columns = {"body", "title"};
  EXPECT_FALSE(compare_retrieval_index_definitions(a, b));
  // Kinds of different variants compare unequal without looking at their fields.
  EXPECT_FALSE(compare_retrieval_index_kinds(a.index, vector_definition().index));
  RetrievalIndexDefinition v = vector_definition();
  RetrievalIndexDefinition w = v;
  std::get<RetrievalIndexKind::Vector>(w.index.form).metric = VectorMetric::Cosine;
  EXPECT_FALSE(compare_retrieval_index_definitions(v, w));
  // `w` is reset so that only id_column differs; "ID" against "id" shows the comparison is
  // case-sensitive.
  w = v;
  w.id_column = "ID";
  EXPECT_FALSE(compare_retrieval_index_definitions(v, w));
}

}  // namespace
}  // namespace zq
