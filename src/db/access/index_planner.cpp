/*
 * Turns a WHERE predicate into candidate row addresses from a table's column indexes. A lone
 * equality is answered by probe_index, which looks up the key and its numeric twin and joins the
 * two lists. Otherwise collect_index_ranges gives key ranges per column, and the ranges of a
 * column constrained more than once are intersected. The column whose ranges cover the fewest
 * addresses is then gathered through keys_in. Both paths charge the budget before building the
 * list and end with drop_repeated_addresses.
 */
#include "db/access/index_planner.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "db/access/key_range.h"

namespace zq {
namespace {

using Entries = ColumnIndex::Entries;

// The first and one-past-last entries of the keys inside `range`.
std::pair<Entries::const_iterator, Entries::const_iterator> keys_in(const Entries& entries,
                                                                    const KeyRange& range) {
  // An empty range returns end twice, so no caller walks from a first iterator that lies past
  // last.
  if (key_range_empty(range)) return {entries.end(), entries.end()};
  auto first = entries.begin();
  // An Included lower bound starts at the key itself and an Excluded one just past it; an
  // unbounded side keeps begin or end. E.g. keys 1, 2, 3 with (1, 3] give 2 and 3.
  if (range.lower.kind == KeyBound::Kind::Included) first = entries.lower_bound(range.lower.value);
  if (range.lower.kind == KeyBound::Kind::Excluded) first = entries.upper_bound(range.lower.value);
  auto last = entries.end();
  if (range.upper.kind == KeyBound::Kind::Included) last = entries.upper_bound(range.upper.value);
  if (range.upper.kind == KeyBound::Kind::Excluded) last = entries.lower_bound(range.upper.value);
  return {first, last};
}

uint64_t count_addresses(const Entries& entries, const std::vector<KeyRange>& ranges) {
  uint64_t count = 0;
  for (const KeyRange& range : ranges) {
    auto [it, last] = keys_in(entries, range);
    // Saturating, so a huge count stays at the largest value and still compares correctly when
    // picking the fewest addresses.
    for (; it != last; ++it) count = saturating_add(count, it->second.size());
  }
  return count;
}

std::optional<Value> numeric_twin(const Value& key) {
  // Int k maps to Decimal k x 10^6 millionths; an int64 times that factor fits in i128.
  if (key.is_int()) return Value::decimal(i128{key.as_int()} * kMillionths);
  // A Decimal with no fractional millionths maps back to Int only when its quotient fits in int64:
  // 5.000000 gives Int 5, and 5.5 gives nothing.
  if (key.is_decimal() && key.as_decimal() % kMillionths == 0) {
    const i128 q = key.as_decimal() / kMillionths;
    if (q >= std::numeric_limits<int64_t>::min() && q <= std::numeric_limits<int64_t>::max()) {
      return Value::integer(static_cast<int64_t>(q));
    }
  }
  return std::nullopt;
}

// Keys are ordered by kind first, so no key of a kind outside the first and the last key's
// kinds is present; the check costs no walk down the tree.
bool may_hold_kind(const ColumnIndex::Entries& entries, ValueKind kind) {
  return !entries.empty() && entries.begin()->first.kind() <= kind &&
         kind <= entries.rbegin()->first.kind();
}

// Drops every address met before, keeping the first occurrence and the order. A consistent
// index never repeats one: a list in ascending order (rows appended in key order) is seen to be
// free of repeats in one pass, any other list costs one sorted copy.
void drop_repeated_addresses(std::vector<RowAddress>& addresses) {
  if (addresses.size() < 2) return;
  // greater_equal finds the first pair that is not strictly ascending; finding none proves there
  // are no repeats.
  if (std::adjacent_find(addresses.begin(), addresses.end(), std::greater_equal<>()) ==
      addresses.end()) {
    return;
  }
  std::vector<RowAddress> sorted = addresses;
  std::sort(sorted.begin(), sorted.end());
  // A sorted copy with no equal neighbours proves the original list has no repeats, so the list is
  // left untouched.
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return;
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // taken marks each distinct address by its position in the sorted, deduplicated copy, so the
  // compaction below keeps first occurrences in their original order: 7, 3, 7, 5 becomes 7, 3, 5.
  std::vector<bool> taken(sorted.size(), false);
  size_t kept = 0;
  for (const RowAddress address : addresses) {
    const size_t at = std::lower_bound(sorted.begin(), sorted.end(), address) - sorted.begin();
    if (taken[at]) continue;
    taken[at] = true;
    addresses[kept++] = address;
  }
  addresses.resize(kept);
}

}  // namespace

Result<std::vector<RowAddress>> probe_index(const ColumnIndex& index, const Value& key,
                                            QueryBudget* budget) {
  const AddressList* exact = index.find(key);
  const AddressList* twin = nullptr;
  // The twin is looked up only when its kind lies between the kinds of the index's first and last
  // keys.
  if (const std::optional<Value> other = numeric_twin(key)) {
    if (may_hold_kind(index.entries(), other->kind())) twin = index.find(*other);
  }
  using Addresses = std::span<const RowAddress>;
  const Addresses a = exact ? Addresses(*exact) : Addresses();
  const Addresses b = twin ? Addresses(*twin) : Addresses();
  // Rejects a total that the uint64 sum cannot hold, before anything is charged or reserved.
  if (a.size() > std::numeric_limits<uint64_t>::max() - b.size()) {
    return fail(index_candidate_overflow_error());
  }
  const uint64_t total = a.size() + b.size();
  // Charged before anything is copied, so a refused charge allocates nothing.
  if (budget) ZQ_TRY(charge_index_candidates(*budget, total));
  std::vector<RowAddress> out;
  out.reserve(total);
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  // Removes addresses repeated within or across the two lists; the exact key's addresses come
  // first.
  drop_repeated_addresses(out);
  return out;
}

Result<std::optional<std::vector<RowAddress>>> select_rows_by_index(const TableStorage& table,
                                                                    const Predicate& predicate,
                                                                    QueryBudget* budget) {
  using Candidates = std::optional<std::vector<RowAddress>>;
  // Only a top-level Eq compare takes the probe path; every other shape, an Eq inside an AND
  // included, goes to the ranges below.
  if (const auto* c = std::get_if<Predicate::Compare>(&predicate.node);
      c && c->op == CompareOp::Eq) {
    if (auto it = table.column_indexes.find(c->column); it != table.column_indexes.end()) {
      ZQ_ASSIGN_OR_RETURN(std::vector<RowAddress> found, probe_index(it->second, c->value, budget));
      return Candidates(std::move(found));
    }
  }

  // Constrained indexed columns in ascending name order, repeated constraints intersected.
  std::map<std::string, std::vector<KeyRange>, std::less<>> constrained;
  for (ColumnKeyRanges& entry : collect_index_ranges(predicate)) {
    if (!table.column_indexes.contains(entry.column)) continue;
    // try_emplace moves the ranges in only for a new column and leaves entry.ranges intact
    // otherwise. A later constraint replaces the ranges with every non-empty pairwise
    // intersection: [1,10] then [5,20] leaves [5,10].
    auto [it, fresh] = constrained.try_emplace(entry.column, std::move(entry.ranges));
    if (fresh) continue;
    std::vector<KeyRange> merged;
    for (const KeyRange& earlier : it->second) {
      for (const KeyRange& later : entry.ranges) {
        if (auto both = intersect_key_ranges(earlier, later)) merged.push_back(std::move(*both));
      }
    }
    // An empty merged list means the constraints contradict each other; the column then counts
    // zero addresses, wins, and yields no candidates.
    it->second = std::move(merged);
  }
  // No indexed column is constrained: the empty optional tells the caller to walk the chain.
  if (constrained.empty()) return Candidates();

  const std::vector<KeyRange>* chosen_ranges = nullptr;
  const Entries* chosen_entries = nullptr;
  uint64_t chosen_count = 0;
  if (constrained.size() == 1 && !budget) {
    // Nothing to choose and nothing to charge: the addresses are gathered without a count.
    chosen_ranges = &constrained.begin()->second;
    // This find cannot miss, because only columns present in column_indexes were put into
    // constrained.
    chosen_entries = &table.column_indexes.find(constrained.begin()->first)->second.entries();
  } else {
    for (const auto& [column, ranges] : constrained) {
      // The budget is checked once per column, because counting may walk many keys.
      if (budget) ZQ_TRY(check_budget(*budget));
      const Entries& entries = table.column_indexes.find(column)->second.entries();
      const uint64_t count = count_addresses(entries, ranges);
      // Strict less keeps the earlier column on a tie, and the map runs in ascending name order,
      // so the name that sorts first wins.
      if (!chosen_ranges || count < chosen_count) {
        chosen_ranges = &ranges;
        chosen_entries = &entries;
        chosen_count = count;
      }
    }
  }
  // In the single-column case without a budget, chosen_count stays 0 and serves only as the
  // reserve size.
  if (budget) ZQ_TRY(charge_index_candidates(*budget, chosen_count));

  std::vector<RowAddress> out;
  out.reserve(chosen_count);
  for (const KeyRange& range : *chosen_ranges) {
    auto [it, last] = keys_in(*chosen_entries, range);
    for (; it != last; ++it) {
      const AddressList& list = it->second;
      if (list.size() == 1) {
        out.push_back(list[0]);
      } else {
        out.insert(out.end(), list.begin(), list.end());
      }
    }
  }
  // A stored list may repeat an address, so the gathered list is deduplicated before it is
  // returned.
  drop_repeated_addresses(out);
  return Candidates(std::move(out));
}

}  // namespace zq
