// Direct inserts: a prepared one-row INSERT INTO t VALUES (?, ..., ?) whose values are bare
// placeholders in order runs as that row with the parameter values put straight into it, so a
// bulk load through one prepared statement copies no kept statement and no value.
//
// A DirectInsert answers only for lists of parameter kinds it has proved: the first run with a
// new list asks the statement template for the statement of two probe lists of those kinds
// (distinct values, texts with quotes) and the list is proved when both come back as the
// one-row INSERT of exactly the probe values. The template gives what bind-then-parse gives, so
// a proved list gives the same statement as binding and parsing the text. Anything else (a
// Blob, an ill-formed text, another count, an unproved list) is left to the template and the
// bind. Thread-safe: the proved and refused lists are guarded by a mutex.
//
// One of three ways to run a prepared statement (prepared_statement.h), kept for speed:
// tests/db/statement_api/direct_insert_test.cpp proves its outcomes and rows equal to
// bind-then-parse.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/query/statement.h"
#include "engine/query/statement_template.h"
#include "storage/value.h"

namespace zq {

class DirectInsert {
 public:
  // nullptr unless `parsed` (the text parsed with NULL in every placeholder) is a one-row
  // INSERT with one value per placeholder.
  static std::unique_ptr<DirectInsert> recognize(
      const Statement& parsed, uint64_t parameter_count,
      std::shared_ptr<const StatementTemplate> statement_template);

  // The statement for `parameters`, moved out of them, or std::nullopt (the parameters are then
  // untouched) where this form does not answer.
  std::optional<Statement> statement_for(std::vector<Value>& parameters) const;

 private:
  DirectInsert(std::string table, uint64_t parameter_count,
               std::shared_ptr<const StatementTemplate> statement_template)
      : table_(std::move(table)),
        parameter_count_(parameter_count),
        template_(std::move(statement_template)) {}

  // Whether the kinds of `parameters` are a proved list, proving a new one.
  bool proved(std::span<const Value> parameters) const;
  bool probe_gives_row(std::span<const ValueKind> kinds, int variant) const;

  static constexpr size_t kMaxKindLists = 8;

  std::string table_;
  uint64_t parameter_count_;
  std::shared_ptr<const StatementTemplate> template_;
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<ValueKind>> proved_;
  mutable std::vector<std::vector<ValueKind>> refused_;
};

}  // namespace zq
