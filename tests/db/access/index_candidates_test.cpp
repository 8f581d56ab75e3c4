// The rows of an index's candidates as scan_table_rows reads them (one visit of a page for each
// run of candidates on it) against the read they replace, one address at a time (the former
// read_row_version, kept here word for word), then visibility and the WHERE. Generated tables
// hold repeated keys of every kind and NULL keys, an ascending unique column, ended versions and
// rows in the cached tail; generated WHERE clauses put ranges, equalities and extra filters on
// them, with bounds at the key edges, empty ranges and NULL bounds; and most tables carry one
// random damage: a record byte, a slot, invalid UTF-8, or a page whose checksum no longer holds.
// Half of the reads run under a budget with limits that often end them. Both reads give the same
// rows in the same order or the same error, with the same charges; undamaged and unbudgeted, both
// give the rows of the chain walk over an unindexed twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/endian.h"
#include "db/access/index_planner.h"
#include "db/access/table_rows.h"
#include "db/access/table_scans.h"
#include "db/budget.h"
#include "db/eval/compiled_predicate.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "storage/columnar.h"
#include "storage/row_page.h"
#include "storage/table_scan.h"
#include "support/database_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;
using testing::where;
using Rows = std::vector<std::vector<Value>>;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The read of one address before runs of candidates shared a page visit.
Result<RowVersion> read_one_address(PageCache& cache, const TableStorage& table,
                                    const BlobStore& blobs, RowAddress address) {
  const uint64_t page_id = row_address_page(address);
  const uint32_t slot = row_address_slot(address);
  RowVersion version;
  if (table.tail_id == page_id && table.cached_tail) {
    ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record,
                        cached_tail_record(*table.cached_tail, slot));
    ZQ_ASSIGN_OR_RETURN(version, decode_stored_row(record, blobs));
  } else {
    ZQ_ASSIGN_OR_RETURN(
        version, cache.with_page(page_id, [&](CachedPage& page) -> Result<RowVersion> {
          const uint8_t type = page.bytes()[kPageTypeOffset];
          if (type == kRowPageType) {
            ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record,
                                read_slot_record(page.bytes(), slot));
            return decode_stored_row(record, blobs);
          }
          if (type == kColumnarPageType) {
            if (table.cold_pages == 0) {
              return fail(DbError::corruption("table contains an undeclared cold page"));
            }
            return read_cold_row(page.bytes(), slot);
          }
          return fail(DbError::invalid_page_type(type));
        }));
  }
  if (version.values.size() != table.columns.size()) {
    return fail(DbError::corruption("record field count does not match table columns"));
  }
  return version;
}

// The candidates read one address at a time, each charged as scanned before its read and, kept,
// by its bytes; std::nullopt when no index applies.
std::optional<Result<Rows>> read_address_by_address(Database& db, const Predicate& predicate,
                                                    uint64_t snapshot, QueryBudget* budget) {
  const TableStorage& table = db.tables.find("t")->second;
  Result<CompiledPredicate> filter = CompiledPredicate::compile(table.columns, predicate);
  if (!filter) return Result<Rows>(fail(filter.error()));
  Result<std::optional<std::vector<RowAddress>>> candidates =
      select_rows_by_index(table, predicate, budget);
  if (!candidates) return Result<Rows>(fail(candidates.error()));
  if (!*candidates) return std::nullopt;
  Rows rows;
  for (const RowAddress address : **candidates) {
    if (budget) {
      if (Status st = charge_scanned_row(*budget); !st) return Result<Rows>(fail(st.error()));
    }
    Result<RowVersion> version = read_one_address(db.cache, table, db.blobs, address);
    if (!version) return Result<Rows>(fail(version.error()));
    if (!version->envelope.visible_at(snapshot)) continue;
    if (filter->eval(version->values) != Truth::True) continue;
    if (budget) {
      if (Status st = charge_row_bytes(*budget, version->values); !st) {
        return Result<Rows>(fail(st.error()));
      }
    }
    rows.push_back(std::move(version->values));
  }
  return Result<Rows>(std::move(rows));
}

Value generated_key(std::mt19937_64& rng) {
  switch (rng() % 12) {
    case 0:
      return Value::null();
    case 1:
      return Value::decimal(static_cast<i128>(rng() % 20) * 500000);
    case 2:
      return Value::text(std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3)));
    case 3:
      return Value::text(std::string(17 + rng() % 10, 'q'));  // kept in the blob store
    case 4:
      return Value::blob({static_cast<uint8_t>(rng() % 3)});
    default:
      return Value::integer(static_cast<int64_t>(rng() % 40) - 5);
  }
}

std::string generated_bound(std::mt19937_64& rng) {
  switch (rng() % 14) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(static_cast<int>(rng() % 10)) + ".5";
    case 2:
      return "'" + std::string(1, static_cast<char>('a' + rng() % 3)) + "'";
    case 3:
      return "-6";  // below every Int key
    case 4:
      return "35";  // above every Int key
    default:
      return std::to_string(static_cast<int>(rng() % 44) - 7);
  }
}

// A WHERE an index can narrow: on the repeated keys of k, on the ascending n, or both, with an
// extra filter now and then.
std::string generated_where(std::mt19937_64& rng, uint64_t rows) {
  static const char* const kOps[] = {"=", "<", "<=", ">", ">="};
  std::string text;
  switch (rng() % 6) {
    case 0:
      text = "k " + std::string(kOps[rng() % 5]) + " " + generated_bound(rng);
      break;
    case 1:
      text = "k BETWEEN " + generated_bound(rng) + " AND " + generated_bound(rng);
      break;
    case 2: {
      const uint64_t from = rng() % (rows + 20);
      text = "n >= " + std::to_string(from) + " AND n < " + std::to_string(from + rng() % 150);
      break;
    }
    case 3:
      text = "n = " + std::to_string(rng() % (rows + 2));
      break;
    case 4:
      text = "k > " + generated_bound(rng) + " AND n < " + std::to_string(rng() % rows);
      break;
    default:
      text = "k >= " + generated_bound(rng) + " AND k < " + generated_bound(rng);
  }
  if (rng() % 3 == 0) text += " AND v " + std::string(kOps[rng() % 5]) + " " + generated_bound(rng);
  return text;
}

// Ends the versions matching `text` in both tables.
void end_in_both(Database& db, const std::string& text) {
  for (const char* table : {"t", "plain"}) {
    Result<MatchList> matches =
        collect_matching_row_addresses(db, table, where(text), db.clock, nullptr);
    ASSERT_TRUE(matches) << error_text(matches);
    ASSERT_TRUE(end_row_versions(db, table, *matches));
  }
}

// The ids of t's row pages, the tail included (the last), from the addresses its index on n
// holds for every version: no page is read for them.
std::vector<uint64_t> table_pages(Database& db) {
  const TableStorage& table = db.tables.find("t")->second;
  std::set<uint64_t> pages;
  for (const auto& [key, addresses] : table.column_indexes.find("n")->second.entries()) {
    for (const RowAddress address : addresses) pages.insert(row_address_page(address));
  }
  return {pages.begin(), pages.end()};
}

// One random change to one of t's pages: a record byte, a slot entry or a short text's UTF-8
// (in the cache or the cached tail), or a byte of a page the cache does not hold yet, rewritten
// in the store so that its checksum fails on the next read.
void damage(Database& db, std::mt19937_64& rng) {
  TableStorage& table = db.tables.find("t")->second;
  const std::vector<uint64_t> pages = table_pages(db);
  ASSERT_FALSE(pages.empty());
  const uint64_t p = pages[rng() % pages.size()];
  const uint64_t kind = rng() % 6;
  if (kind == 5 && p != *table.tail_id && !db.cache.is_resident(p)) {
    Result<Page> bytes = db.cache.store().read_page(p);
    ASSERT_TRUE(bytes) << error_text(bytes);
    (*bytes)[kRowPageHeaderSize + rng() % (kPageSize - kRowPageHeaderSize)] ^= 0x10;
    ASSERT_TRUE(db.cache.store().write_page(p, *bytes));
    return;
  }
  const auto change = [&](PageSpan bytes) {
    const uint16_t slots = load_u16(bytes.data() + kRowPageSlotCountOffset);
    if (slots == 0) return;
    uint8_t* entry = bytes.data() + kRowPageHeaderSize + kRowSlotSize * (rng() % slots);
    const uint16_t offset = load_u16(entry);
    const uint16_t length = load_u16(entry + 2);
    switch (kind % 5) {
      case 0:  // any record byte past the envelope
      case 1:  // a small value there, often a valid tag
        if (length > kRowEnvelopeSize) {
          bytes[offset + kRowEnvelopeSize + rng() % (length - kRowEnvelopeSize)] =
              static_cast<uint8_t>(kind == 0 ? rng() : rng() % 9);
        }
        break;
      case 2:  // a shorter or longer record
        store_u16(entry + 2, static_cast<uint16_t>(rng() % (length + 12)));
        break;
      case 3:  // the record moved
        store_u16(entry, static_cast<uint16_t>(rng() % kPageSize));
        break;
      default:  // the first one-byte inline text no longer UTF-8
        for (size_t i = offset + kRowEnvelopeSize + 2; i + 3 < size_t{offset} + length; ++i) {
          if (bytes[i] == 2 && bytes[i + 1] == 1 && bytes[i + 2] == 0) {
            bytes[i + 3] = 0xFF;
            break;
          }
        }
    }
  };
  if (p == *table.tail_id) {
    change(*table.cached_tail);
  } else {
    ASSERT_TRUE(db.cache.with_page(p, [&](CachedPage& page) -> Status {
      change(page.mutable_bytes());
      return ok();
    }));
  }
}

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return compare_value_slices(a, b) < 0; });
  return rows;
}

TEST(IndexCandidates, PageRunsGiveTheRowsAndErrorsOfReadsByAddress) {
  std::mt19937_64 rng(2406);
  int errors = 0;
  int compared = 0;
  int checksum_errors = 0;
  for (int round = 0; round < 24; ++round) {
    Database db = open_memory();
    testing::create_table(db, "t", {"k", "v", "n"});
    testing::create_table(db, "plain", {"k", "v", "n"});
    db.tables.find("t")->second.column_indexes["k"];
    db.tables.find("t")->second.column_indexes["n"];
    const uint64_t rows = 200 + rng() % 700;
    for (uint64_t n = 0; n < rows; ++n) {
      const std::vector<Value> row = {generated_key(rng), generated_key(rng),
                                      Value::integer(static_cast<int64_t>(n))};
      ASSERT_TRUE(append_row(db, "t", row));
      ASSERT_TRUE(append_row(db, "plain", row));
    }
    const uint64_t before_ends = db.clock;
    for (int e = 0; e < 3; ++e) {
      const uint64_t from = rng() % rows;
      end_in_both(db,
                  "n >= " + std::to_string(from) + " AND n < " + std::to_string(from + rng() % 40));
    }
    end_in_both(db, "k = " + generated_bound(rng));
    // Every page written back and a cold cache in front of the store, as after a reopen: the
    // first read of each page goes to the store again.
    ASSERT_TRUE(db.cache.flush_dirty_pages());
    PageCache cold(std::move(db.cache.store()), kPageCacheCapacity);
    db.cache = std::move(cold);
    const bool damaged = round % 3 != 0;
    if (damaged) damage(db, rng);

    for (int q = 0; q < 40; ++q) {
      const std::string text = generated_where(rng, rows);
      const Predicate predicate = where(text);
      for (const uint64_t snapshot : {db.clock, before_ends}) {
        // Every other read runs under a budget whose limits often end it part way.
        const bool budgeted = rng() % 2 == 0;
        const QueryLimits limits{rng() % 3 ? rng() % 160 : kMax, rng() % 3 ? rng() % 9000 : kMax,
                                 kMax, std::nullopt};
        QueryBudget expected_budget(limits);
        QueryBudget got_budget(limits);
        std::optional<Result<Rows>> expected =
            read_address_by_address(db, predicate, snapshot, budgeted ? &expected_budget : nullptr);
        ASSERT_TRUE(expected.has_value()) << text;
        Result<TableRows> got =
            scan_table_rows(db, "t", &predicate, snapshot, budgeted ? &got_budget : nullptr);
        const std::string context = "round " + std::to_string(round) + ": " + text;
        EXPECT_EQ(got_budget.scanned_rows, expected_budget.scanned_rows) << context;
        EXPECT_EQ(got_budget.materialized_bytes, expected_budget.materialized_bytes) << context;
        ++compared;
        if (!*expected) {
          ASSERT_FALSE(got) << context;
          EXPECT_EQ(error_text(got), error_text(*expected)) << context;
          ++errors;
          if (error_text(got).find("checksum") != std::string::npos) ++checksum_errors;
          continue;
        }
        ASSERT_TRUE(got) << context << ": " << error_text(got);
        EXPECT_EQ(got->rows, **expected) << context;
        if (!damaged && !budgeted) {
          Result<TableRows> walked = scan_table_rows(db, "plain", &predicate, snapshot, nullptr);
          ASSERT_TRUE(walked) << context;
          EXPECT_EQ(sorted(got->rows), sorted(walked->rows)) << context;
        }
      }
    }
  }
  // Errors (damage, limits, a failed checksum among them) are met often enough to compare them,
  // and not on every read.
  EXPECT_GT(errors, 50);
  EXPECT_GT(checksum_errors, 0);
  EXPECT_LT(errors, compared / 2);
}

}  // namespace
}  // namespace zq
