// Row ordering of SELECT results: the ORDER BY comparator, the stable sort, and the top-N
// selection that keeps only the first rows when a LIMIT bounds the result.
//
// Rows are ordered by the storage order of Value (variant first, so every Int sorts before
// every Decimal and Null comes first ascending), the order of column index keys, never by the
// numeric SQL comparison of WHERE. Keys are resolved against the relation's column names before
// any row is looked at, so an unknown ORDER BY column fails also over no rows. Rows that tie on
// every key keep their input order, in the full sort and in the top-N selection alike, so paging
// through a result with growing OFFSETs is stable. Nothing here allocates per row.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/query/select.h"
#include "storage/value.h"

namespace zq {

using Row = std::vector<Value>;

// An ORDER BY key bound to the relation: the column's position and the direction.
struct ResolvedOrderKey {
  size_t position = 0;
  bool descending = false;
  bool operator==(const ResolvedOrderKey&) const = default;
};

// Each key's column found by resolve_column, in key order; the first failure is returned.
Result<std::vector<ResolvedOrderKey>> resolve_order_keys(std::span<const std::string> column_names,
                                                         std::span<const OrderKey> keys);

// Key by key in storage order, a descending key reversed; the first unequal key decides.
// REQUIRES: every key's position lies inside both rows.
std::strong_ordering compare_order_keys(std::span<const Value> a, std::span<const Value> b,
                                        std::span<const ResolvedOrderKey> keys);

// Resolves the keys, then sorts the rows stably. No keys: nothing happens, not even resolution.
Status sort_rows(std::vector<Row>& rows, std::span<const std::string> column_names,
                 std::span<const OrderKey> keys);

// Keeps the first `count` rows of the stable order under `keys` and drops the rest, through a
// bounded heap of `count` row positions; each kept row is moved once. Equivalent to sorting
// stably and truncating, without sorting the rows that are dropped.
void keep_first_rows(std::vector<Row>& rows, std::span<const ResolvedOrderKey> keys,
                     uint64_t count);

// The streaming form of keep_first_rows: rows are offered one at a time, in input order, and
// at most `count` of them are held at any moment. A row that can't be among the first `count`
// is left with its caller untouched; a row that is kept has its values taken, and the caller's
// list receives the buffer of the row it displaced (emptied), so a scan reusing one list
// allocates nothing per row in the steady state. take_rows gives exactly what stable sorting
// every offered row and keeping the first `count` would give.
class TopRowSelector {
 public:
  TopRowSelector(std::vector<ResolvedOrderKey> keys, uint64_t count);

  // REQUIRES: every key's position lies inside the row.
  void offer(Row& row);
  // The kept rows in order; the selector is left empty.
  std::vector<Row> take_rows();

 private:
  struct Entry {
    Row row;
    uint64_t sequence = 0;  // input position: the tie-break that keeps the order stable
  };
  bool before(const Entry& a, const Entry& b) const;
  bool before(const Row& row, uint64_t sequence, const Entry& b) const;

  std::vector<ResolvedOrderKey> keys_;
  uint64_t count_;
  uint64_t offered_ = 0;
  std::vector<Entry> heap_;  // a max-heap under before(): its front is the worst row kept
};

}  // namespace zq
