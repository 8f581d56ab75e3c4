// QueryResult: what one statement produces. SELECT and EXPLAIN give Rows, row writes give the
// affected-row count, every other statement gives Done. The result owns its texts and values.
// Plain data kept below its users: the executor produces it, the full-text and vector index
// builders of search/ read it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "storage/value.h"

namespace zq {

struct RowsResult {
  std::vector<std::string> columns;      // result column labels, in output order
  std::vector<std::vector<Value>> rows;  // each row's values in column order
  bool operator==(const RowsResult&) const = default;
};

struct MutatedResult {
  uint64_t count = 0;
  bool operator==(const MutatedResult&) const = default;
};

struct DoneResult {
  bool operator==(const DoneResult&) const = default;
};

using QueryResult = std::variant<RowsResult, MutatedResult, DoneResult>;

}  // namespace zq
