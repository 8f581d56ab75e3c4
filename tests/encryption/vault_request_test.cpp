// The vault request reader: the object and array forms of every action and of a command, and the
// exact texts of its refusals (positioned for syntax, tag and shape; bare for fields).
#include "encryption/vault_request.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

TEST(VaultRequestReader, RefusalsCarryTheReadersTextAndPositionOnlyAtTheTopLevel) {
  struct Case {
    // The exact input text, in object or array form.
    const char* text;
    // The full expected display text; the comparison is not a prefix match.
    const char* error;
  };
  const Case cases[] = {
      // the tag and the top-level shape: positioned
      {R"({"action":"drop"})",
       "manifest error: unknown variant `drop`, expected one of `query`, `batch`, `inspect`, "
       "`backup`, `retrieve` at line 1 column 16"},
      {R"({"sql":"x"})", "manifest error: missing field `action` at line 1 column 11"},
      {R"({"action":"inspect","action":"inspect"})",
       "manifest error: duplicate field `action` at line 1 column 28"},
      {R"({"action":5})",
       "manifest error: invalid type: integer `5`, expected variant identifier at line 1 column "
       "11"},
      {R"("query")",
       "manifest error: invalid type: string \"query\", expected internally tagged enum Request "
       "at line 1 column 7"},
      {"[]", "manifest error: missing field `action` at line 1 column 2"},
      {R"({"action":"inspect"} x)", "manifest error: trailing characters at line 1 column 22"},
      {R"({"action":"inspect")", "manifest error: EOF while parsing an object at line 1 column 19"},
      // the fields: bare; the unknown-field text names one or two expected keys
      {R"({"action":"query","sql":"x","extra":1})",
       "manifest error: unknown field `extra`, expected `sql` or `params`"},
      {R"({"action":"backup","path":"a","x":1})",
       "manifest error: unknown field `x`, expected `path`"},
      {R"({"action":"batch","commands":[],"sql":"x"})",
       "manifest error: unknown field `sql`, expected `commands`"},
      {R"({"action":"retrieve","request":{},"kind":"x"})",
       "manifest error: unknown field `kind`, expected `request`"},
      {R"({"action":"backup","path":"a","path":"b"})", "manifest error: duplicate field `path`"},
      {R"({"action":"query"})", "manifest error: missing field `sql`"},
      {R"({"action":"retrieve"})", "manifest error: missing field `request`"},
      {R"({"action":"query","sql":5})",
       "manifest error: invalid type: integer `5`, expected a string"},
      {R"({"action":"backup","path":null})",
       "manifest error: invalid type: unit value, expected a string"},
      {R"({"action":"query","sql":"x","params":{}})",
       "manifest error: invalid type: map, expected a sequence"},
      {R"({"action":"batch","commands":"x"})",
       "manifest error: invalid type: string \"x\", expected a sequence"},
      {R"({"action":"batch","commands":[{"sql":"x","y":1}]})",
       "manifest error: unknown field `y`, expected `sql` or `params`"},
      {R"({"action":"batch","commands":[{"params":[]}]})", "manifest error: missing field `sql`"},
      {R"({"action":"batch","commands":[5]})",
       "manifest error: invalid type: integer `5`, expected struct Command"},
      {R"({"action":"batch","commands":[[]]})",
       "manifest error: invalid length 0, expected struct Command with 2 elements"},
      {R"({"action":"batch","commands":[["x",[],1]]})", "manifest error: trailing characters"},
      {R"(["backup"])",
       "manifest error: invalid length 0, expected struct variant Request::Backup with 1 "
       "elements"},
      {R"(["query","x",[],1])", "manifest error: invalid length 3, expected 2 elements in sequence"},
  };
  // Every case must fail, and the input is streamed with the mismatch so the failing case is
  // named.
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(deserialize_vault_request(c.text)), c.error) << c.text;
  }
}

// In the object form, key order is free: `params` comes before `action` here. The array form is
// positional: tag, then sql, then params.
TEST(VaultRequestReader, ObjectAndArrayFormsReadAlike) {
  for (const char* text : {R"({"params":[1,"a"],"action":"query","sql":"SELECT 1"})",
                           R"(["query","SELECT 1",[1,"a"]])"}) {
    Result<Request> r = deserialize_vault_request(text);
    ASSERT_TRUE(r) << error_text(r);
    const auto& q = std::get<Request::Query>(r->action);
    EXPECT_EQ(q.sql, "SELECT 1");
    ASSERT_EQ(q.params.size(), 2u);
    EXPECT_EQ(*q.params[0].as_i64(), 1);
    EXPECT_EQ(q.params[1].as_string(), "a");
  }
  // Omitting `params` reads as an empty list in both forms.
  for (const char* text : {R"({"action":"query","sql":"S"})", R"(["query","S"])"}) {
    Result<Request> r = deserialize_vault_request(text);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_TRUE(std::get<Request::Query>(r->action).params.empty()) << text;
  }

  // One batch may mix array and object commands. An array command may leave out its params, as
  // ["C"] does.
  Result<Request> batch = deserialize_vault_request(
      R"({"action":"batch","commands":[["A",[7]],{"sql":"B"},["C"]]})");
  ASSERT_TRUE(batch) << error_text(batch);
  const auto& commands = std::get<Request::Batch>(batch->action).commands;
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].sql, "A");
  EXPECT_EQ(commands[0].params.size(), 1u);
  EXPECT_EQ(commands[1].sql, "B");
  EXPECT_TRUE(commands[2].params.empty());

  Result<Request> backup = deserialize_vault_request(R"(["backup","copy.vault"])");
  ASSERT_TRUE(backup) << error_text(backup);
  EXPECT_EQ(std::get<Request::Backup>(backup->action).path, "copy.vault");

  // The retrieve payload is kept as a JSON node; only its object shape is checked here.
  Result<Request> retrieve = deserialize_vault_request(R"(["retrieve",{"kind":"vector"}])");
  ASSERT_TRUE(retrieve) << error_text(retrieve);
  EXPECT_TRUE(std::get<Request::Retrieve>(retrieve->action).request.is_object());
}

// Unlike the other variants, inspect takes no fields. Extra object keys and extra array elements
// of any type are ignored instead of refused.
TEST(VaultRequestReader, InspectIgnoresEveryOtherKeyOrElement) {
  for (const char* text : {R"({"action":"inspect"})", R"({"x":[1,{"y":2}],"action":"inspect"})",
                           R"(["inspect"])", R"(["inspect",1,"two"])"}) {
    Result<Request> r = deserialize_vault_request(text);
    ASSERT_TRUE(r) << text << ": " << error_text(r);
    EXPECT_TRUE(std::holds_alternative<Request::Inspect>(r->action));
  }
}

// Params are read through the moved-to Request, so the data behind each node must move with it.
TEST(VaultRequestReader, NodesStayValidWhenTheRequestMoves) {
  Result<Request> r = deserialize_vault_request(R"({"action":"query","sql":"S","params":["v"]})");
  ASSERT_TRUE(r);
  Request moved = std::move(*r);
  // at(0) throws if the list arrived empty, instead of reading past the end.
  EXPECT_EQ(std::get<Request::Query>(moved.action).params.at(0).as_string(), "v");
}

}  // namespace
}  // namespace zq
