// The plan of a projected join (projected_join.h): which output column comes from which side,
// which right columns each kept right row holds, and the two join columns. Made from the names
// alone, without reading a row.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/function_ref.h"
#include "db/budget.h"
#include "db/database.h"
#include "db/select/join_key_table.h"
#include "db/select/join_right_rows.h"
#include "engine/query/statement.h"
#include "storage/record.h"
#include "storage/value.h"

namespace zq {

// Where one output column comes from: a column of the driving table (`take`: the last output
// column reading it, which may take the value instead of copying it), or a slot of the kept
// right values.
struct JoinOutputColumn {
  bool from_left = false;
  size_t column = 0;  // from the left: the table column; from the right: the kept slot
  bool take = false;
};

// The resolved shape of a projected join.
struct ProjectedJoinPlan {
  const Table* right = nullptr;
  size_t left_index = 0;
  size_t right_index = 0;
  std::vector<size_t> right_kept;  // table columns kept per right row
  std::vector<JoinOutputColumn> output;
  std::vector<std::pair<size_t, size_t>> right_output;  // (output column, kept right slot)
};

// The plan, or none when the statement is not a projected join or one of its names does not
// resolve (the general join then reports it).
std::optional<ProjectedJoinPlan> plan_projected_join(const Database& db,
                                                     const Statement::SelectJoin& select,
                                                     const QueryBudget* budget);

// No row: the end of a key's chain, or the right row of an unmatched row of a LEFT JOIN.
inline constexpr size_t kNoRow = std::numeric_limits<size_t>::max();

// The right rows of a projected join chained under their key's id, each key's rows in the order
// they were added.
struct KeyedRowChains {
  JoinKeyTable keys;
  std::vector<size_t> first;  // by key id: its first row
  std::vector<size_t> last;   // by key id: its last row so far
  std::vector<size_t> next;   // by row: the next row of the same key, else kNoRow

  // Adds the next row under `key` and returns its number.
  size_t add(const Value& key) {
    const auto [id, added] = keys.insert(key);
    const size_t row = next.size();
    next.push_back(kNoRow);
    if (added) {
      first.push_back(row);
      last.push_back(row);
    } else {
      next[last[id]] = row;
      last[id] = row;
    }
    return row;
  }
};

// The distinct non-NULL driving keys, gathered while probing the right side's index for them
// stays cheaper than scanning it.
class ProbeKeys {
 public:
  explicit ProbeKeys(const Table& right) : right_(right) {}
  // Adds one driving key (a Null is passed over); false once probing would cost more.
  bool add(const Value& key);
  // The keys gathered, normalised for the index.
  std::vector<Value> take();

 private:
  const Table& right_;
  JoinKeyTable seen_;
};

// Reads the right side of a projected join into `take`: where its join column is indexed and
// `probe_keys` gives keys (it is asked only then), by probing the index for them; else by
// scanning the table with the fields `right_read`.
Status visit_projected_right_rows(Database& db, const Statement::SelectJoin& select,
                                  const ProjectedJoinPlan& plan, FieldMask right_read,
                                  FunctionRef<std::optional<std::vector<Value>>()> probe_keys,
                                  TakeRightRow take);

}  // namespace zq
