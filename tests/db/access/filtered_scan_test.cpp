// The fused filtered scan against the plain decoding walk it replaces: on generated tables (every
// field kind, ended versions, a cold page in front, rows in the cached tail), generated WHERE
// predicates, masks and snapshots, both give the same rows in the same order or the same error,
// also after random damage to the records, the slot arrays and the tail.
#include "db/access/filtered_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/endian.h"
#include "storage/row_page.h"
#include "storage/table_scan.h"
#include "support/columnar_encoder.h"
#include "support/database_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

constexpr size_t kColumns = 5;

Value generated_value(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0:
      return Value::null();
    case 1:
      return Value::decimal(static_cast<i128>(rng() % 9) * 1000000 - 2500000);
    case 2:
      return Value::text(std::to_string(rng() % 9));
    case 3:
      return Value::text(std::string(17 + rng() % 20, static_cast<char>('a' + rng() % 26)));
    case 4:
      return Value::blob({static_cast<uint8_t>(rng() % 9)});
    default:
      return Value::integer(static_cast<int64_t>(rng() % 9) - 2);
  }
}

std::string generated_literal(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(static_cast<int>(rng() % 7) - 2) + ".5";
    case 2:
      return "'" + std::to_string(rng() % 9) + "'";
    default:
      return std::to_string(static_cast<int>(rng() % 9) - 2);
  }
}

std::string generated_leaf(std::mt19937_64& rng) {
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">=", "LIKE"};
  const std::string column = "c" + std::to_string(rng() % kColumns);
  switch (rng() % 8) {
    case 0:
      return column + " IS " + (rng() % 2 ? "NOT " : "") + "NULL";
    case 1:
      return column + " IN (" + generated_literal(rng) + ", " + generated_literal(rng) + ")";
    case 2:
      return column + " BETWEEN " + generated_literal(rng) + " AND " + generated_literal(rng);
    default:
      return column + " " + kOps[rng() % 7] + " " + generated_literal(rng);
  }
}

// Mixed predicates, and (every third one) Int comparisons joined by AND only.
std::string generated_predicate(std::mt19937_64& rng, int depth, bool int_conjunction) {
  if (int_conjunction) {
    std::string text = "c" + std::to_string(rng() % kColumns) + " >= " +
                       std::to_string(static_cast<int>(rng() % 7) - 3);
    for (uint64_t n = rng() % 3; n > 0; --n) {
      static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
      text += " AND c" + std::to_string(rng() % kColumns) + " " + kOps[rng() % 6] + " " +
              std::to_string(static_cast<int>(rng() % 9) - 2);
    }
    return text;
  }
  if (depth == 0 || rng() % 3 == 0) return generated_leaf(rng);
  const char* joiner = rng() % 2 ? " AND " : " OR ";
  return "(" + generated_predicate(rng, depth - 1, false) + joiner +
         generated_predicate(rng, depth - 1, false) + ")";
}

// A chain of a cold page (id 0) and row pages from id 1 on, the last one the cached tail.
struct GeneratedTable {
  PageCache cache{PageStore::memory(), 1024};
  BlobStore blobs = create_memory_blob_store();
  TableStorage table;
  uint64_t clock = 0;
};

void fill_table(GeneratedTable& g, std::mt19937_64& rng, int rows) {
  for (size_t i = 0; i < kColumns; ++i) g.table.columns.push_back("c" + std::to_string(i));
  ASSERT_EQ(*g.cache.allocate_page_id(), 0u);
  testing::ColumnarPageRecipe recipe;
  recipe.page_id = 0;
  recipe.next = 1;
  recipe.envelopes = {{1, 0, 0}, {2, 5, 0}, {3, 0, 0}};
  for (size_t i = 0; i < kColumns; ++i) {
    recipe.columns.push_back(
        {1, testing::encode_int_column({int64_t(i) - 1, int64_t(i), int64_t(i) + 1})});
  }
  const auto cold = testing::build_columnar_page(recipe);
  Page cold_page;
  std::copy(cold.begin(), cold.end(), cold_page.begin());
  ASSERT_TRUE(g.cache.put_page(0, cold_page));
  ASSERT_EQ(*g.cache.allocate_page_id(), 1u);
  g.table.first_page = 0;
  g.table.tail_id = 1;
  g.table.cached_tail = std::make_unique<Page>(create_row_page(1));
  g.table.cold_pages = 1;
  g.table.row_versions = 3;
  g.clock = 3;

  std::vector<RowAddress> addresses;
  for (int n = 0; n < rows; ++n) {
    std::vector<Value> row;
    for (size_t i = 0; i < kColumns; ++i) row.push_back(generated_value(rng));
    const auto address = append_row_version(g.cache, g.blobs, g.table, row, ++g.clock);
    ASSERT_TRUE(address) << error_text(address);
    addresses.push_back(*address);
    // Now and then an earlier version ends, as an UPDATE or DELETE ends it.
    if (rng() % 5 == 0) {
      ASSERT_TRUE(end_row_version(g.cache, g.table, addresses[rng() % addresses.size()],
                                  ++g.clock));
    }
  }
}

// One random change to a row page of the chain or to the cached tail: a byte of a record (often
// a tag or a length), an invalid UTF-8 byte at a short text, or a slot entry.
void damage(GeneratedTable& g, std::mt19937_64& rng) {
  const uint64_t pages = *g.table.tail_id;  // row pages 1..tail
  const uint64_t p = 1 + rng() % pages;
  const auto change = [&](PageSpan bytes) {
    const uint16_t slots = load_u16(bytes.data() + kRowPageSlotCountOffset);
    if (slots == 0) return;
    const uint32_t slot = static_cast<uint32_t>(rng() % slots);
    uint8_t* entry = bytes.data() + kRowPageHeaderSize + kRowSlotSize * slot;
    const uint16_t offset = load_u16(entry);
    const uint16_t length = load_u16(entry + 2);
    switch (rng() % 5) {
      case 0:  // a record byte past the envelope
        if (length > kRowEnvelopeSize) {
          bytes[offset + kRowEnvelopeSize + rng() % (length - kRowEnvelopeSize)] =
              static_cast<uint8_t>(rng());
        }
        break;
      case 1:  // a small value, often a valid tag
        if (length > kRowEnvelopeSize) {
          bytes[offset + kRowEnvelopeSize + rng() % (length - kRowEnvelopeSize)] =
              static_cast<uint8_t>(rng() % 9);
        }
        break;
      case 2:  // a shorter or longer record
        store_u16(entry + 2, static_cast<uint16_t>(rng() % (length + 12)));
        break;
      case 3:  // the record moved
        store_u16(entry, static_cast<uint16_t>(rng() % kPageSize));
        break;
      default:  // the first short text of the record no longer UTF-8
        for (size_t i = offset + kRowEnvelopeSize + 2; i + 3 < size_t{offset} + length; ++i) {
          if (bytes[i] == 2 && bytes[i + 1] == 1 && bytes[i + 2] == 0) {
            bytes[i + 3] = 0xFF;
            break;
          }
        }
    }
  };
  if (p == *g.table.tail_id) {
    change(*g.table.cached_tail);
  } else {
    ASSERT_TRUE(g.cache.with_page(p, [&](CachedPage& page) -> Status {
      change(page.mutable_bytes());
      return ok();
    }));
  }
}

using Rows = std::vector<std::vector<Value>>;

Result<Rows> run(bool fused, GeneratedTable& g, const CompiledPredicate* filter,
                 uint64_t snapshot, FieldMask read) {
  Rows rows;
  const auto keep = [&](std::vector<Value>& values) {
    rows.push_back(std::move(values));
    values.clear();
  };
  const Status st = fused ? visit_filtered_rows(g.cache, g.table, g.blobs, filter, snapshot, keep,
                                                read)
                          : visit_walked_rows(g.cache, g.table, g.blobs, filter, snapshot, keep,
                                              read);
  if (!st) return fail(st.error());
  return rows;
}

TEST(FilteredScan, GivesTheRowsAndErrorsOfThePlainWalk) {
  int compared = 0;
  int failed = 0;
  int kept = 0;
  int damaged_but_read = 0;  // scans of a damaged table that did not meet the damage
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    std::mt19937_64 rng(seed);
    GeneratedTable g;
    ASSERT_NO_FATAL_FAILURE(fill_table(g, rng, 700));
    const bool damaged = seed % 3 != 0;
    if (damaged) {
      ASSERT_NO_FATAL_FAILURE(damage(g, rng));
    }

    for (int p = 0; p < 40; ++p) {
      const std::string text = generated_predicate(rng, 3, p % 3 == 0);
      const Predicate predicate = testing::where(text);
      const auto compiled = CompiledPredicate::compile(g.table.columns, predicate);
      ASSERT_TRUE(compiled) << text;
      // The columns read: none named (every field), or some, always the predicate's.
      std::vector<uint8_t> mask;
      if (rng() % 4 != 0) {
        mask.resize(kColumns);
        for (size_t i = 0; i < kColumns; ++i) {
          const bool named = text.find("c" + std::to_string(i)) != std::string::npos;
          mask[i] = named || rng() % 3 == 0 ? 1 : 0;
        }
      }
      const uint64_t snapshot = rng() % 4 == 0 ? rng() % (g.clock + 1) : g.clock;
      const bool filtered = rng() % 8 != 0;
      const CompiledPredicate* filter = filtered ? &*compiled : nullptr;
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + (filtered ? text : "no filter") +
                   " at " + std::to_string(snapshot));

      const Result<Rows> walked = run(false, g, filter, snapshot, mask);
      const Result<Rows> fused = run(true, g, filter, snapshot, mask);
      ASSERT_EQ(fused.has_value(), walked.has_value()) << error_text(fused) << error_text(walked);
      ++compared;
      if (damaged && walked) ++damaged_but_read;
      if (!walked) {
        EXPECT_EQ(error_text(fused), error_text(walked));
        ++failed;
        continue;
      }
      EXPECT_EQ(*fused, *walked);
      kept += static_cast<int>(walked->size());
    }
  }
  EXPECT_GT(failed, compared / 10);
  EXPECT_GT(damaged_but_read, compared / 10);
  EXPECT_GT(kept, 10000);
}

}  // namespace
}  // namespace zq
