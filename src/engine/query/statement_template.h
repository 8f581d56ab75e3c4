// Statement templates: the parse of a text with `?` placeholders, kept so that running it with
// parameter values does not bind the values into the text and parse that again.
//
// The statement it gives for a list of values is always the one bind_parameters followed by
// parse_statement gives. It keeps the tokens of the text with NULL in every placeholder and, for
// each list of parameter kinds seen, the parsed statement with the places its placeholder
// literals went to: a run with known kinds copies that statement and puts the values in;
// otherwise the placeholder tokens are swapped for the values' tokens and parsed. It only works
// where a placeholder stands between separators (blank, `(`, `,`, `=`, `<`, `>` before it;
// blank, `)`, `,`, `;` after it), so no bound literal can merge with a neighbour or need one;
// any other text has no template. It never produces an error: where it can't answer it says
// so, and the caller binds and parses, which gives the exact error text and position.
// Thread-safe: the cache of kinds is guarded by a mutex.
//
// One of three ways to run a prepared statement (db/statement_api/prepared_statement.h), kept
// for speed: tests/engine/query/statement_template_test.cpp proves its statements equal to
// bind-then-parse on generated values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/statement.h"
#include "engine/query/token.h"
#include "storage/value.h"

namespace zq {

class StatementTemplate {
 public:
  // nullptr when the text does not qualify (a placeholder beside anything but a separator) or
  // does not tokenize with NULL in every placeholder.
  static std::unique_ptr<StatementTemplate> build(std::string_view sql);

  // The statement bind-then-parse gives for `parameters`, or std::nullopt when this template
  // can't tell (wrong count, a Blob or ill-formed text value, a text that fails to parse).
  std::optional<Statement> instantiate(std::span<const Value> parameters) const;

 private:
  // One list of parameter kinds, parsed once: the statement and, per literal the grammar read,
  // the placeholder it stood in (0 for a written literal).
  struct Shape {
    std::vector<ValueKind> kinds;
    Statement statement;
    std::vector<uint32_t> literal_sources;
  };

  StatementTemplate() = default;
  const Shape* find_shape(std::span<const Value> parameters) const;

  static constexpr size_t kMaxShapes = 8;

  std::string null_bound_sql_;             // the text with NULL in every placeholder
  uint64_t end_position_ = 0;              // its length in characters
  std::vector<Token> tokens_;              // its tokens, placeholders marked
  std::vector<size_t> placeholder_token_;  // token index of the k-th placeholder (from 0)
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<const Shape>> shapes_;  // only ever appended to
};

}  // namespace zq
