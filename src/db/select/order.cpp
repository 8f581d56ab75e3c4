/*
 * Orders result rows by ORDER BY keys resolved to column positions. compare_order_keys compares
 * key by key in storage order and reverses descending keys. sort_rows stable-sorts whole vectors.
 * keep_first_rows, for a vector, and TopRowSelector, for rows offered one at a time, keep the
 * first count rows with a bounded max-heap. Both break ties by input position, so they match the
 * stable sort.
 */
#include "db/select/order.h"

#include <algorithm>
#include <utility>

#include "base/fault.h"
#include "db/eval/predicate_eval.h"

namespace zq {

Result<std::vector<ResolvedOrderKey>> resolve_order_keys(std::span<const std::string> column_names,
                                                         std::span<const OrderKey> keys) {
  std::vector<ResolvedOrderKey> resolved;
  resolved.reserve(keys.size());
  for (const OrderKey& key : keys) {
    // The first column that cannot be resolved fails the whole list with resolve_column's error.
    ZQ_ASSIGN_OR_RETURN(const size_t position, resolve_column(column_names, key.column));
    resolved.push_back({position, key.descending});
  }
  return resolved;
}

std::strong_ordering compare_order_keys(std::span<const Value> a, std::span<const Value> b,
                                        std::span<const ResolvedOrderKey> keys) {
  for (const ResolvedOrderKey& key : keys) {
    ZQ_INVARIANT(key.position < a.size() && key.position < b.size(),
                 "ORDER BY position beyond the row");
    // The storage order; two Ints compare inline.
    const std::strong_ordering order = a[key.position] <=> b[key.position];
    // 0 <=> order swaps less and greater for a descending key.
    if (order != 0) return key.descending ? 0 <=> order : order;
  }
  // Rows equal on every key are left for the caller's tie-break.
  return std::strong_ordering::equal;
}

Status sort_rows(std::vector<Row>& rows, std::span<const std::string> column_names,
                 std::span<const OrderKey> keys) {
  // With no keys, the rows are untouched and no column name is checked.
  if (keys.empty()) return ok();
  ZQ_ASSIGN_OR_RETURN(const std::vector<ResolvedOrderKey> resolved,
                      resolve_order_keys(column_names, keys));
  // The sort is stable, so rows equal on every key keep their input order.
  std::stable_sort(rows.begin(), rows.end(), [&resolved](const Row& a, const Row& b) {
    return compare_order_keys(a, b, resolved) < 0;
  });
  return ok();
}

void keep_first_rows(std::vector<Row>& rows, std::span<const ResolvedOrderKey> keys,
                     uint64_t count) {
  // When count covers every row, the full stable sort is already the answer.
  if (count >= rows.size()) {
    std::stable_sort(rows.begin(), rows.end(), [keys](const Row& a, const Row& b) {
      return compare_order_keys(a, b, keys) < 0;
    });
    return;
  }
  // Positions ordered by the keys, then by input position: a strict total order whose first
  // `count` elements are exactly what the stable sort puts first.
  const auto before = [&rows, keys](size_t a, size_t b) {
    const std::strong_ordering order = compare_order_keys(rows[a], rows[b], keys);
    return order != 0 ? order < 0 : a < b;
  };
  // A max-heap of the best `count` positions so far: its top is the worst of them, the one a
  // better row replaces.
  std::vector<size_t> heap;
  heap.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < rows.size(); ++i) {
    // With count 2 and rows keyed 5, 3, 4, the heap holds positions {0,1} with 0 (key 5) on top;
    // key 4 beats it, which gives {1,2}, and the output is 3, 4.
    if (heap.size() < count) {
      heap.push_back(i);
      std::push_heap(heap.begin(), heap.end(), before);
    } else if (count > 0 && before(i, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), before);
      heap.back() = i;
      std::push_heap(heap.begin(), heap.end(), before);
    }
  }
  // sort_heap leaves the positions in output order.
  std::sort_heap(heap.begin(), heap.end(), before);
  std::vector<Row> kept;
  kept.reserve(heap.size());
  for (const size_t position : heap) kept.push_back(std::move(rows[position]));
  rows = std::move(kept);
}

TopRowSelector::TopRowSelector(std::vector<ResolvedOrderKey> keys, uint64_t count)
    : keys_(std::move(keys)), count_(count) {}

bool TopRowSelector::before(const Row& row, uint64_t sequence, const Entry& b) const {
  const std::strong_ordering order = compare_order_keys(row, b.row, keys_);
  return order != 0 ? order < 0 : sequence < b.sequence;
}

bool TopRowSelector::before(const Entry& a, const Entry& b) const {
  return before(a.row, a.sequence, b);
}

void TopRowSelector::offer(Row& row) {
  // The offer's sequence number serves as its input position for ties.
  const uint64_t sequence = offered_++;
  const auto less = [this](const Entry& a, const Entry& b) { return before(a, b); };
  if (heap_.size() < count_) {
    heap_.push_back(Entry{std::move(row), sequence});
    // A kept row leaves the caller's row empty; a rejected row is left untouched.
    row.clear();
    std::push_heap(heap_.begin(), heap_.end(), less);
    return;
  }
  // A later row ties with no kept row in its favour, so only a strictly better key displaces
  // the worst kept row.
  if (heap_.empty() || !before(row, sequence, heap_.front())) return;
  std::pop_heap(heap_.begin(), heap_.end(), less);
  Entry& slot = heap_.back();
  // The displaced row is handed to the caller's row, which is then cleared.
  std::swap(slot.row, row);
  row.clear();
  slot.sequence = sequence;
  std::push_heap(heap_.begin(), heap_.end(), less);
}

// The selector is left empty afterwards.
std::vector<Row> TopRowSelector::take_rows() {
  std::sort_heap(heap_.begin(), heap_.end(),
                 [this](const Entry& a, const Entry& b) { return before(a, b); });
  std::vector<Row> rows;
  rows.reserve(heap_.size());
  for (Entry& entry : heap_) rows.push_back(std::move(entry.row));
  heap_.clear();
  return rows;
}

}  // namespace zq
