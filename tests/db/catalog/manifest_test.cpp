/*
 * Checks the manifest JSON writer and reader. serialize_manifest is compared byte for byte for a
 * new table and for a manifest using every member, and then read back to the same tables and the
 * same text. A table of reader inputs is compared with the exact message and position the reader
 * reports, covering object and positional-array forms. The remaining checks cover the defaults
 * filled in for absent members, the prefix parse_manifest adds to reader errors, and
 * read_manifest_meta_json.
 */
#include "db/catalog/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/parser.h"
#include "engine/query/statement.h"

namespace zq {
namespace {

Predicate where(const std::string& text) {
  // Parses a whole DELETE statement and keeps its predicate, which turns WHERE text into a
  // Predicate. A parse error throws.
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

std::string read_error(const std::string& text) {
  auto m = read_manifest_json(text);
  return m ? std::string("<ok>") : m.error().to_string();
}

constexpr char kEmptyTables[] =
    R"({"format_version":1,"clock":0,"page_count":0,"tables":[],"cas_hashes":[],"cas_dir":[]})";

TEST(Manifest, NewTableIsWrittenWithNullChainAndWithoutEmptyMembers) {
  Manifest m;
  m.format_version = 1;
  m.clock = 7;
  TableMeta t;
  t.name = "t";
  t.columns = {"a", "b"};
  m.tables.push_back(t);
  // Empty optional lists and maps are left out. first_page and tail_id are still written as null,
  // and row_versions and indexed_columns are always written.
  EXPECT_EQ(
      serialize_manifest(m),
      R"({"format_version":1,"clock":7,"page_count":0,"tables":[{"name":"t","columns":["a","b"],)"
      R"("first_page":null,"tail_id":null,"row_versions":0,"indexed_columns":[]}],)"
      R"("cas_hashes":[],"cas_dir":[]})");
}

TEST(Manifest, EveryMemberRoundTripsInDeclarationOrder) {
  Manifest m;
  m.format_version = 8;
  m.clock = 42;
  m.commit_sequence = 3;
  m.logged_workspace = true;
  m.page_count = 9;
  TableMeta t;
  // These are the UTF-8 bytes of "café", which the output must carry unescaped.
  t.name = "caf\xC3\xA9";
  t.columns = {"id", "name", "n"};
  t.unique_columns = {"id"};
  t.not_null_columns = {"id", "name"};
  // Decimal values are written as {"Decimal":1500000}, and the quote inside the text is escaped as
  // \".
  t.defaults = {{"n", Value::decimal(1500000)}, {"name", Value::text("x\"y")}};
  t.checks = {where("n > 0 AND name LIKE 'a%'"), where("id IN (1, 2)")};
  t.first_page = 1;
  t.tail_id = 8;
  t.row_versions = 100;
  t.cold_pages = 2;
  t.compaction_cursor = 4;
  t.indexed_columns = {"id", "n"};
  t.indexes = {PersistedIndex{"id", {{Value::integer(1), {65536, 65537}}, {Value::null(), {}}}}};
  t.binary_indexes = {BinIndexDesc{"n", 0, 12}};
  m.tables.push_back(t);
  m.cas_hashes = {std::string(64, 'a')};
  m.cas_dir = {BlobExtent{0, 40}};
  m.index_region = IndexRegion{4096, 12};

  const std::string text = serialize_manifest(m);
  // The writer emits compact JSON with no spaces anywhere, the serialized checks included.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(
      text.rfind(R"({"format_version":8,"clock":42,"commit_sequence":3,"logged_workspace":true,)"
                 R"("page_count":9,"tables":[{"name":"café","columns":["id","name","n"],)"
                 R"("unique_columns":["id"],"not_null_columns":["id","name"],)"
                 R"("defaults":{"n":{"Decimal":1500000},"name":{"Text":"x\"y"}},"checks":[)",
                 0),
      0u)
      << text;
  EXPECT_NE(
      text.find(R"("first_page":1,"tail_id":8,"row_versions":100,"cold_pages":2,)"
                R"("compaction_cursor":4,"indexed_columns":["id","n"],)"
                R"("indexes":[{"column":"id","pairs":[[{"Int":1},[65536,65537]],["Null",[]]]}],)"
                R"("binary_indexes":[{"column":"n","offset":0,"len":12}]}],)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("cas_dir":[[0,40]],"index_region":[4096,12]})"), std::string::npos);

  const auto back = read_manifest_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->tables, m.tables);
  // Serializing the parsed manifest again gives identical text, so writing is stable across a
  // round trip.
  EXPECT_EQ(serialize_manifest(*back), text);
}

TEST(Manifest, ReaderDefaultsSkipsAndRefusesAsSpecified) {
  struct Case {
    std::string text;
    std::string expected;  // "<ok>" or the reader's message with its position
  };
  // Unknown members such as "comment" and "retrieval_indexes" are skipped, and null is accepted
  // for optional members. Duplicate members, missing required members and wrong types are refused.
  // The positional form needs at least its leading elements: a table array of 9 elements, ending
  // at row_versions, is accepted and one of 6 is not. Nesting 128 levels deep is refused at column
  // 128.
  const std::vector<Case> cases = {
      {kEmptyTables, "<ok>"},
      {R"({"clock":0,"page_count":0,"tables":[],"cas_hashes":[]})", "<ok>"},
      {R"({"comment":[1,{"x":2}],"clock":0,"page_count":0,"tables":[],"cas_hashes":[]})", "<ok>"},
      {R"({"clock":0,"clock":1,"page_count":0,"tables":[],"cas_hashes":[]})",
       "duplicate field `clock` at line 1 column 18"},
      {R"({"page_count":0,"tables":[],"cas_hashes":[]})",
       "missing field `clock` at line 1 column 44"},
      {R"({"clock":0,"page_count":0,"tables":[{"name":"t","columns":[]}],"cas_hashes":[]})",
       "missing field `row_versions` at line 1 column 61"},
      {R"({"clock":"0","page_count":0,"tables":[],"cas_hashes":[]})",
       "invalid type: string \"0\", expected u64 at line 1 column 12"},
      {R"({"format_version":70000,"clock":0,"page_count":0,"tables":[],"cas_hashes":[]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"clock":0,"page_count":0,"tables":[],"cas_hashes":[],"index_region":null,)"
       R"("commit_sequence":null,"logged_workspace":null,"retrieval_indexes":[]})",
       "<ok>"},
      {R"({"clock":0,"page_count":0,"tables":[],"cas_hashes":[],"cas_dir":[[1]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 68"},
      {R"([1,0,null,null,0,[],[],[],null,[]])", "<ok>"},
      {R"([1,0,null,null,0,[],[],[],null,[],1])", "trailing characters at line 1 column 35"},
      {R"([1,0,null,null,0])",
       "invalid length 5, expected struct Manifest with 10 elements at line 1 column 17"},
      {R"({"clock":0,"page_count":0,"tables":[["t",["a"],[],[],{},[]]],"cas_hashes":[]})",
       "invalid length 6, expected struct TableMeta with 14 elements at line 1 column 59"},
      {R"({"clock":0,"page_count":0,"tables":[["t",["a"],[],[],{},[],null,null,0]],"cas_hashes":[]})",
       "<ok>"},
      {"[1,0]x", "trailing characters at line 1 column 6"},
      {"7", "invalid type: integer `7`, expected struct Manifest at line 1 column 1"},
      {std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.text;

  const auto defaults =
      read_manifest_json(R"({"clock":5,"page_count":2,"tables":[{"name":"t",)"
                         R"("columns":["a"],"row_versions":0}],"cas_hashes":[]})");
  ASSERT_TRUE(defaults);
  // With no format_version member present, the version reads as 0, which the format gate refuses.
  EXPECT_EQ(defaults->format_version, 0);
  EXPECT_FALSE(defaults->commit_sequence);
  EXPECT_TRUE(defaults->cas_dir.empty());
  EXPECT_TRUE(defaults->tables[0].indexed_columns.empty());
  EXPECT_FALSE(defaults->tables[0].first_page);
  EXPECT_EQ(defaults->tables[0].cold_pages, 0u);
}

TEST(Manifest, ManifestErrorsCarryTheReaderMessage) {
  const std::string text = R"({"clock":0})";
  const auto parsed = parse_manifest(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(format_error(parsed.error()),
            "manifest error: missing field `page_count` at line 1 column 11");
}

TEST(ManifestMeta, ReadsItsSixKeysAndSkipsTheRest) {
  const auto meta =
      read_manifest_meta_json(R"({"format_version":7,"clock":9,"commit_sequence":4,"page_count":3,)"
                              R"("tables":[{"whatever":1}],"cas_hashes":["ab"],"cas_dir":[]})");
  ASSERT_TRUE(meta) << meta.error().to_string();
  // The braces list the meta fields in order: format_version 7, commit_sequence 4, no
  // logged_workspace, clock 9, page_count 3 and the cas hashes.
  EXPECT_EQ(*meta, (ManifestMeta{7, 4, std::nullopt, 9, 3, {"ab"}}));
  const auto short_array = read_manifest_meta_json("[7,null,null,9,3]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().to_string(),
            "invalid length 5, expected struct ManifestMeta with 6 elements at line 1 column 17");
}

}  // namespace
}  // namespace zq
