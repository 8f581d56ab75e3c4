// ColumnIndex: the map from every value of one column to the stored row versions holding it,
// and its binary encoding (the form a single-file image keeps in its index region).
//
// Owns its keys (copies of the values) and address lists, kept in an IndexTree. Keys are whole
// values in the storage order of Value: Int 1 and Decimal 1.000000 are two keys, Null is a key
// like any other. Ending a version removes nothing; readers decide visibility. The decoder
// trusts no count: it bounds every read, reserves at most 1024 addresses of a key up front, and
// returns no partial index.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "storage/address_list.h"
#include "storage/index_tree.h"
#include "storage/page.h"
#include "storage/value.h"

namespace zq {

class ColumnIndex {
 public:
  // Key -> addresses in the order they were added (an address may repeat).
  using Entries = IndexTree;

  const Entries& entries() const { return entries_; }
  // The addresses of one key, or nullptr when the key is absent.
  const AddressList* find(const Value& key) const;
  // The number of (key, address) pairs: the sum of the list lengths.
  uint64_t pair_count() const { return pair_count_; }
  bool operator==(const ColumnIndex&) const = default;

 private:
  friend void insert_index_entry(ColumnIndex& index, const Value& key, RowAddress address);
  friend void insert_index_entry(ColumnIndex& index, Value&& key, RowAddress address);
  friend ColumnIndex build_index_from_pairs(
      std::span<const std::pair<Value, std::vector<RowAddress>>> pairs);
  friend Result<ColumnIndex> decode_index_entries(std::span<const uint8_t> bytes);

  Entries entries_;
  uint64_t pair_count_ = 0;
};

// Adds one (key, address) pair; the key is copied, or moved in when given as an rvalue.
void insert_index_entry(ColumnIndex& index, const Value& key, RowAddress address);
void insert_index_entry(ColumnIndex& index, Value&& key, RowAddress address);
// Builds an index from persisted pairs in order; a key met in several pairs gets all their
// addresses in the order met, and a pair without addresses still creates its key.
ColumnIndex build_index_from_pairs(
    std::span<const std::pair<Value, std::vector<RowAddress>>> pairs);

// Binary encoding (little-endian, no header: the image frames it):
//   | field         | width    | content                                           |
//   | key count K   | 4        | u32                                               |
//   | K entries:    |          |                                                   |
//   |   value tag   | 1        | 0 Null, 1 Int, 2 Text, 3 Blob, 6 Decimal          |
//   |   payload     | variable | Int: i64; Text/Blob: u32 length L + L bytes;      |
//   |               |          | Decimal: i128 millionths; Null: none              |
//   |   addr count A| 4        | u32                                               |
//   |   addresses   | 8 x A    | RowAddress u64 each, in list order                |
// Keys are written in ascending value order; the reader accepts any order.
std::vector<uint8_t> encode_index_entries(const ColumnIndex& index);
// Corruption "index: ..." on any inconsistency.
Result<ColumnIndex> decode_index_entries(std::span<const uint8_t> bytes);

}  // namespace zq
