// A request whose every search names a persistent index reads only the ID column of its SELECT.
// Checked against the full read on generated tables (short and long texts, NULLs, decimals,
// blobs, ended versions, a column index): the SELECT run so gives the same columns, rows, IDs,
// budget counters and errors, under limits that stop it at every budget check; a named
// request's hits and errors equal those of the same request over fully read rows; and the
// filter-ID refusals equal those of a plain walk of the rows in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/budget.h"
#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/txn/transaction.h"
#include "engine/query/parser.h"
#include "retrieval/execute_request.h"
#include "retrieval/hits.h"
#include "retrieval/named_index.h"
#include "retrieval/ranked_search.h"
#include "retrieval/request.h"
#include "retrieval/retrieval_select.h"
#include "storage/row_page.h"
#include "storage/table_storage.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::must_run;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

const char* const kWords[] = {"fox", "dog", "lazy", "quick", "brown", "quetzal", "a", "the"};

// docs (id, title, body, n, d, b, v): `rows` rows from `seed`, some later updated or deleted (so
// the table holds ended versions), a column index on n, and the named indexes ft (full text over
// title and body) and vec (vector over v).
void fill_docs(Database& db, uint64_t seed, int rows) {
  std::mt19937_64 rng(seed);
  const auto words = [&](int most) {
    std::string text;
    const int count = static_cast<int>(rng() % static_cast<uint64_t>(most + 1));
    for (int i = 0; i < count; ++i) {
      if (i) text += ' ';
      text += kWords[rng() % std::size(kWords)];
    }
    return text;
  };
  must_run(db, "CREATE TABLE docs (id, title, body, n, d, b, v)");
  for (int i = 0; i < rows; ++i) {
    const int64_t id = (i % 5 == 3) ? -i : i;
    std::vector<Value> row;
    row.push_back(Value::integer(id));
    row.push_back(rng() % 3 == 0 ? Value::null() : Value::text(words(3)));
    row.push_back(rng() % 8 == 0 ? Value::null() : Value::text(words(14)));
    row.push_back(Value::integer(static_cast<int64_t>(rng() % 100)));
    row.push_back(Value::decimal(static_cast<i128>(rng() % 2000000) - 1000000));
    if (rng() % 4 == 0) {
      row.push_back(Value::null());
    } else {
      Value::Bytes bytes(rng() % 40);
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
      row.push_back(Value::blob(std::move(bytes)));
    }
    // Some vectors stay inline (16 bytes or fewer), the others go to the blob store.
    const auto component = [&] {
      return std::to_string(static_cast<int>(rng() % 9) + 1) + "." +
             std::to_string(rng() % (rng() % 2 ? 10 : 100000));
    };
    row.push_back(Value::text("[" + component() + "," + component() + "," + component() + "]"));
    Result<QueryResult> inserted =
        execute_statement(db, Statement{Statement::InsertRow{"docs", std::move(row)}}, nullptr);
    ASSERT_TRUE(inserted) << format_error(inserted.error());
  }
  must_run(db, "UPDATE docs SET title = 'the quick brown fox jumps again' WHERE n < 12");
  must_run(db, "UPDATE docs SET body = NULL WHERE n > 90");
  must_run(db, "DELETE FROM docs WHERE n = 50 OR n = 51");
  must_run(db, "CREATE INDEX ON docs (n)");
  must_run(db, "CREATE INDEX ft ON docs USING FULLTEXT (title, body) WITH (id_column = 'id')");
  must_run(db,
           "CREATE INDEX vec ON docs USING VECTOR (v) WITH (id_column = 'id', dimensions = 3, "
           "metric = 'squared_euclidean')");
}

// SELECTs a named request may run: current ones on every path (full scan, WHERE through the
// column index or not, ordered index scan, streaming top rows, collect and sort) and a few that
// are not current.
const char* const kSelects[] = {
    "SELECT * FROM docs",
    "SELECT id, title, body, v FROM docs",
    "SELECT body, v, title, id FROM docs WHERE n > 40",
    "SELECT * FROM docs WHERE n = 7 OR n = 8",
    "SELECT * FROM docs WHERE body LIKE '%quetzal%'",
    "SELECT * FROM docs WHERE d > 0 AND b IS NOT NULL",
    "SELECT * FROM docs ORDER BY n DESC LIMIT 20",
    "SELECT * FROM docs ORDER BY d LIMIT 15 OFFSET 3",
    "SELECT id, title, body, v FROM docs WHERE id > 10 ORDER BY title",
    "SELECT * FROM docs WHERE n >= 30 ORDER BY body DESC LIMIT 25",
    "SELECT title, body, v FROM docs",
    "SELECT DISTINCT * FROM docs",
    "SELECT * FROM docs BEFORE 3",
    "SELECT * FROM nowhere",
    "SELECT * FROM docs WHERE missing = 1",
};

// One SELECT run as execute_with_limits runs it, with the budget's counters kept.
struct SelectRun {
  std::string error;  // empty when it succeeded
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  uint64_t scanned = 0;
  uint64_t bytes = 0;
};

// How a run reads the rows: whole, only the `id` column's values (the rest Null), or that
// column alone in columns where the SELECT allows it.
enum class Read { Whole, IdsOnly, IdColumn };

SelectRun run_select(Database& db, const std::string& sql, const QueryLimits& limits, Read read,
                     bool* in_columns = nullptr) {
  SelectRun run;
  QueryBudget budget(limits);
  Result<Statement> statement = parse_statement(sql);
  if (!statement) {
    run.error = format_error(statement.error());
    return run;
  }
  const std::vector<std::string> labels = {"id"};
  std::optional<IdColumn> ids;
  Result<QueryResult> result =
      execute_statement(db, std::move(*statement), &budget,
                        read == Read::Whole ? nullptr : &labels,
                        read == Read::IdColumn ? &ids : nullptr);
  if (in_columns != nullptr) *in_columns = ids.has_value();
  const uint64_t row_count =
      ids ? ids->rows : result ? std::get<RowsResult>(*result).rows.size() : 0;
  Status checked = result ? check_result_rows(budget, row_count) : ok();
  run.scanned = budget.scanned_rows;
  run.bytes = budget.materialized_bytes;
  if (!result || !checked) {
    run.error = format_error(result ? checked.error() : result.error());
    return run;
  }
  RowsResult& rows = std::get<RowsResult>(*result);
  run.columns = std::move(rows.columns);
  run.rows = std::move(rows.rows);
  if (ids) {
    // Rows as the IDs-only read gives them, the IDs past the first non-Int left Null.
    EXPECT_TRUE(run.rows.empty()) << sql;
    const size_t at =
        static_cast<size_t>(std::find(run.columns.begin(), run.columns.end(), "id") -
                            run.columns.begin());
    for (uint64_t r = 0; r < ids->rows; ++r) {
      std::vector<Value> row(run.columns.size());
      if (r < ids->ids.size()) row.at(at) = Value::integer(ids->ids[r]);
      run.rows.push_back(std::move(row));
    }
  }
  return run;
}

// The values of the first column labelled `id`, or none.
std::vector<Value> id_values(const SelectRun& run) {
  std::vector<Value> ids;
  const auto at = std::find(run.columns.begin(), run.columns.end(), "id");
  if (at == run.columns.end()) return ids;
  for (const std::vector<Value>& row : run.rows) ids.push_back(row.at(at - run.columns.begin()));
  return ids;
}

void expect_same_run(const SelectRun& full, const SelectRun& narrow, const std::string& what) {
  EXPECT_EQ(narrow.error, full.error) << what;
  EXPECT_EQ(narrow.scanned, full.scanned) << what;
  EXPECT_EQ(narrow.bytes, full.bytes) << what;
  EXPECT_EQ(narrow.columns, full.columns) << what;
  EXPECT_EQ(narrow.rows.size(), full.rows.size()) << what;
  EXPECT_EQ(id_values(narrow), id_values(full)) << what;
}

// Limits that stop a run whose full read counted `full` at each of its budget checks: one row
// short of its scan, one byte short of its charge, half of each, exactly its charge, and one
// result row short.
std::vector<QueryLimits> limits_around(const SelectRun& full) {
  std::vector<QueryLimits> limits = {{kMax, kMax, kMax, std::nullopt}};
  if (full.scanned > 0) {
    limits.push_back({full.scanned - 1, kMax, kMax, std::nullopt});
    limits.push_back({full.scanned / 2, kMax, kMax, std::nullopt});
  }
  if (full.bytes > 0) {
    limits.push_back({kMax, full.bytes - 1, kMax, std::nullopt});
    limits.push_back({kMax, full.bytes / 2, kMax, std::nullopt});
    limits.push_back({kMax, full.bytes, kMax, std::nullopt});
  }
  if (!full.rows.empty()) limits.push_back({kMax, kMax, full.rows.size() - 1, std::nullopt});
  return limits;
}

std::string describe(const std::string& sql, const QueryLimits& limits) {
  return sql + " under " + std::to_string(limits.max_scanned_rows) + " rows, " +
         std::to_string(limits.max_materialized_bytes) + " bytes, " +
         std::to_string(limits.max_result_rows) + " results";
}

class NamedReads : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override { fill_docs(db_, GetParam(), 40 + static_cast<int>(GetParam() % 5) * 20); }
  Database db_ = open_memory();
};

TEST_P(NamedReads, SelectReadingIdsAloneChargesAndFailsAsTheFullRead) {
  for (const char* sql : kSelects) {
    const SelectRun roomy = run_select(db_, sql, {kMax, kMax, kMax, std::nullopt}, Read::Whole);
    for (const QueryLimits& limits : limits_around(roomy)) {
      const std::string what = describe(sql, limits);
      const SelectRun full = run_select(db_, sql, limits, Read::Whole);
      expect_same_run(full, run_select(db_, sql, limits, Read::IdsOnly), what);
      expect_same_run(full, run_select(db_, sql, limits, Read::IdColumn), what + " in columns");
    }
  }
  // The texts are really left unread: every body of a full scan comes out Null.
  const SelectRun narrow =
      run_select(db_, "SELECT * FROM docs", {kMax, kMax, kMax, std::nullopt}, Read::IdsOnly);
  ASSERT_FALSE(narrow.rows.empty());
  for (const std::vector<Value>& row : narrow.rows) EXPECT_TRUE(row.at(2).is_null());
  // Whole-table SELECTs naming the ID column answer in columns; the others in rows.
  for (const auto& [sql, columnar] :
       {std::pair{"SELECT * FROM docs", true}, {"SELECT body, v, title, id FROM docs", true},
        {"SELECT * FROM docs BEFORE 3", true}, {"SELECT title, body, v FROM docs", false},
        {"SELECT * FROM docs WHERE n > 40", false}, {"SELECT * FROM docs LIMIT 3", false}}) {
    bool in_columns = false;
    run_select(db_, sql, {kMax, kMax, kMax, std::nullopt}, Read::IdColumn, &in_columns);
    EXPECT_EQ(in_columns, columnar) << sql;
  }
}

// The request run as it was before the named path read IDs alone: the SELECT read whole, then
// the searches over its rows.
std::string run_over_whole_rows(Database& db, const std::string& text, const QueryLimits& limits) {
  const RetrievalContext context = make_retrieval_context(limits, nullptr, std::nullopt);
  Result<RetrievalRequest> request = deserialize_retrieval_request(text);
  if (!request) return format_error(request.error());
  if (Status bounds = check_retrieval_request_bounds(*request); !bounds) {
    return format_error(bounds.error());
  }
  Result<std::string> hits = std::visit(
      [&](const auto& r) -> Result<std::string> {
        using Form = std::decay_t<decltype(r)>;
        ZQ_ASSIGN_OR_RETURN(RetrievalRows rows, run_retrieval_select(db, r.sql, r.params, context));
        if constexpr (std::is_same_v<Form, RetrievalRequest::FullText>) {
          ZQ_ASSIGN_OR_RETURN(
              RankedIds text,
              retrieve_full_text(db, rows, r.id_column, r.text_columns, r.query, r.limit, r.index));
          return build_full_text_hits(text);
        } else if constexpr (std::is_same_v<Form, RetrievalRequest::Vector>) {
          ZQ_ASSIGN_OR_RETURN(RankedIds vector,
                              retrieve_vector(db, rows, r.id_column, r.vector_column, r.query,
                                              r.metric, r.limit, r.index));
          return build_vector_hits(vector);
        } else {
          ZQ_ASSIGN_OR_RETURN(RankedIds text,
                              retrieve_full_text(db, rows, r.id_column, r.text_columns, r.query,
                                                 r.candidate_limit, r.text_index));
          ZQ_ASSIGN_OR_RETURN(
              RankedIds vector,
              retrieve_vector(db, rows, r.id_column, r.vector_column, r.vector_query, r.metric,
                              r.candidate_limit, r.vector_index));
          return build_hybrid_hits(fuse_ranked_lists(text, vector, r.text_weight, r.limit));
        }
      },
      request->form);
  return hits ? *hits : format_error(hits.error());
}

std::string run_request(Database& db, const std::string& text, const QueryLimits& limits) {
  Result<std::string> hits = execute_retrieval_request(db, text, limits, nullptr, std::nullopt);
  return hits ? *hits : format_error(hits.error());
}

std::vector<std::string> named_requests(const std::string& sql) {
  const std::string head = R"({"sql":")" + sql + R"(","id_column":"id",)";
  return {
      R"({"kind":"full_text",)" + head.substr(1) +
          R"("text_columns":["title","body"],"query":"fox quetzal","limit":7,"index":"ft"})",
      R"({"kind":"full_text",)" + head.substr(1) +
          R"("text_columns":["body","title"],"query":"fox","limit":7,"index":"ft"})",
      R"({"kind":"vector",)" + head.substr(1) +
          R"("vector_column":"v","query":[5,4.5,1],"metric":"squared_euclidean","limit":9,)"
          R"("index":"vec"})",
      R"({"kind":"vector",)" + head.substr(1) +
          R"("vector_column":"v","query":[5,4.5,1],"metric":"cosine","limit":9,"index":"vec"})",
      R"({"kind":"hybrid",)" + head.substr(1) +
          R"("text_columns":["title","body"],"vector_column":"v","query":"lazy dog",)"
          R"("vector_query":[1,2,3],"metric":"squared_euclidean","text_weight":0.4,)"
          R"("candidate_limit":12,"limit":8,"text_index":"ft","vector_index":"vec"})",
      R"({"kind":"hybrid",)" + head.substr(1) +
          R"("text_columns":["title","body"],"vector_column":"v","query":"lazy dog",)"
          R"("vector_query":[1,2,3],"metric":"squared_euclidean","text_weight":0.4,)"
          R"("candidate_limit":12,"limit":8,"text_index":"ft"})",
  };
}

TEST_P(NamedReads, NamedRequestsAnswerAsOverWholeRows) {
  for (const char* sql : kSelects) {
    const SelectRun roomy = run_select(db_, sql, {kMax, kMax, kMax, std::nullopt}, Read::Whole);
    for (const std::string& request : named_requests(sql)) {
      for (const QueryLimits& limits : limits_around(roomy)) {
        const std::string whole = run_over_whole_rows(db_, request, limits);
        EXPECT_EQ(run_request(db_, request, limits), whole)
            << request << " under " << limits.max_scanned_rows << " rows, "
            << limits.max_materialized_bytes << " bytes, " << limits.max_result_rows;
      }
    }
  }
  // The searches really ran: roomy named requests find documents.
  for (const size_t found : {0u, 2u, 4u}) {
    EXPECT_EQ(run_request(db_, named_requests("SELECT * FROM docs")[found], kRequestQueryLimits)
                  .rfind("[{", 0),
              0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NamedReads, ::testing::Values(1, 2, 3, 4, 5));

// The column read against the whole read: the same error, charges and row count, and the same
// IDs up to the first that is not an Int (past it the column holds none). Returns that count.
size_t expect_same_column_run(const SelectRun& full, const SelectRun& columns,
                              const std::string& what) {
  EXPECT_EQ(columns.error, full.error) << what;
  EXPECT_EQ(columns.scanned, full.scanned) << what;
  EXPECT_EQ(columns.bytes, full.bytes) << what;
  EXPECT_EQ(columns.rows.size(), full.rows.size()) << what;
  const std::vector<Value> whole = id_values(full);
  const std::vector<Value> read = id_values(columns);
  const auto first_other =
      std::find_if(whole.begin(), whole.end(), [](const Value& v) { return !v.is_int(); });
  const size_t ints = static_cast<size_t>(first_other - whole.begin());
  EXPECT_EQ(read.size(), whole.size()) << what;
  if (read.size() == whole.size()) {
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(ints),
                           read.begin()))
        << what;
  }
  return ints;
}

// The column read of `sql` under `limits` as it runs with none of `table`'s pages kept (every
// record read) and with every page a roomy read could keep kept; `in_columns` as for run_select,
// for both.
struct ColumnRead {
  const char* warmth;
  SelectRun run;
  bool in_columns = false;
};
std::vector<ColumnRead> cold_and_warm(Database& db, const std::string& table,
                                      const std::string& sql, const QueryLimits& limits) {
  std::vector<ColumnRead> reads;
  for (const char* warmth : {"cold", "warm"}) {
    db.tables.at(table).stamp_summary = StampSummary{};
    if (warmth == std::string("warm")) {
      run_select(db, sql, {kMax, kMax, kMax, std::nullopt}, Read::IdColumn);
    }
    ColumnRead read{warmth, {}, false};
    read.run = run_select(db, sql, limits, Read::IdColumn, &read.in_columns);
    reads.push_back(std::move(read));
  }
  return reads;
}

// IDs of every kind in the column read alone (Int, NULL, short and long texts, a blob, a
// decimal, repeats) beside short and long texts and blobs, and ended versions: the column, the
// row count, the charges and the errors are those of the whole read.
TEST(IdColumnRead, AnyIdValuesChargeAndFailAsTheWholeRead) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE mixed (body, id, tail)");
  std::mt19937_64 rng(5);
  for (int i = 0; i < 120; ++i) {
    std::vector<Value> row;
    row.push_back(Value::text(std::string(rng() % 40, 'b')));
    const uint64_t pick = rng() % 12;
    Value id = Value::integer(static_cast<int64_t>(rng() % 90) - 20);
    if (pick == 0) id = Value::null();
    if (pick == 1) id = Value::text(std::string(rng() % 30, 'i'));
    if (pick == 2) id = Value::blob(Value::Bytes(rng() % 30, 7));
    if (pick == 3) id = Value::decimal(static_cast<i128>(i) * 1000);
    row.push_back(std::move(id));
    row.push_back(rng() % 2 ? Value::null() : Value::blob(Value::Bytes(rng() % 50, 9)));
    ASSERT_TRUE(execute_statement(
        db, Statement{Statement::InsertRow{"mixed", std::move(row)}}, nullptr));
  }
  must_run(db, "UPDATE mixed SET tail = 'a longer tail than an inline one' WHERE id > 40");
  must_run(db, "DELETE FROM mixed WHERE id = 3");
  for (const char* sql : {"SELECT * FROM mixed", "SELECT id, body FROM mixed"}) {
    const SelectRun roomy = run_select(db, sql, {kMax, kMax, kMax, std::nullopt}, Read::Whole);
    ASSERT_TRUE(roomy.error.empty()) << roomy.error;
    for (const QueryLimits& limits : limits_around(roomy)) {
      const std::string what = describe(sql, limits);
      const SelectRun full = run_select(db, sql, limits, Read::Whole);
      for (const ColumnRead& read : cold_and_warm(db, "mixed", sql, limits)) {
        const std::string how = what + ", " + read.warmth;
        if (full.error.empty()) {
          EXPECT_TRUE(read.in_columns) << how;
        }
        const size_t ints = expect_same_column_run(full, read.run, how);
        if (full.error.empty()) {
          EXPECT_LT(ints, id_values(full).size()) << how;
        }
      }
    }
  }
}

// A table over several pages whose ID column holds, in the middle of pages, IDs read in place
// and long text IDs that must be decoded, beside texts kept in the blob store and ended
// versions: under every scanned-row limit and at every kept row's byte boundary the column
// read charges and fails as the whole read; and so after a record in the middle of the tail is
// damaged in a column the read skips (a bad field tag, a blob store index past the store).
TEST(IdColumnRead, LimitsInsidePagesAndDamagedRecordsAsTheWholeRead) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, body, tail)");
  for (int i = 0; i < 400; ++i) {
    std::vector<Value> row;
    row.push_back(i % 37 == 5 ? Value::text("a text ID longer than inline " + std::to_string(i))
                              : Value::integer(i));
    row.push_back(Value::text(std::string(i % 3 ? 30 : 10, 'b')));
    row.push_back(i % 4 ? Value::null() : Value::blob(Value::Bytes(20, 9)));
    ASSERT_TRUE(
        execute_statement(db, Statement{Statement::InsertRow{"t", std::move(row)}}, nullptr));
  }
  must_run(db, "DELETE FROM t WHERE id = 17 OR id = 18 OR id = 200");
  const char* const sql = "SELECT id, body FROM t";
  const auto compare_under = [&](const std::vector<QueryLimits>& all, const std::string& what) {
    for (const QueryLimits& limits : all) {
      const std::string where = what + " " + describe(sql, limits);
      const SelectRun full = run_select(db, sql, limits, Read::Whole);
      for (const ColumnRead& read : cold_and_warm(db, "t", sql, limits)) {
        const std::string how = where + ", " + read.warmth;
        EXPECT_TRUE(read.in_columns || !read.run.error.empty()) << how;
        expect_same_column_run(full, read.run, how);
      }
    }
  };
  const SelectRun roomy = run_select(db, sql, {kMax, kMax, kMax, std::nullopt}, Read::Whole);
  ASSERT_TRUE(roomy.error.empty()) << roomy.error;
  ASSERT_GT(db.tables.at("t").row_versions, 300u);
  std::vector<QueryLimits> limits;
  for (uint64_t rows = 0; rows <= roomy.scanned; ++rows) {
    limits.push_back({rows, kMax, kMax, std::nullopt});
  }
  uint64_t bytes = 0;
  for (const std::vector<Value>& row : roomy.rows) {
    bytes += row_charge(row);
    limits.push_back({kMax, bytes - 1, kMax, std::nullopt});
    limits.push_back({kMax, bytes, kMax, std::nullopt});
  }
  compare_under(limits, "intact");

  // Damage in the middle of the tail, in a field the column read skips.
  Page& tail = *db.tables.at("t").cached_tail;
  const uint16_t slots = load_u16(tail.data() + kRowPageSlotCountOffset);
  size_t at = 0;  // the body of a record with an Int ID and a stored body, mid-tail
  for (uint32_t slot = slots / 2; slot < slots && at == 0; ++slot) {
    Result<std::span<const uint8_t>> record = cached_tail_record(tail, slot);
    ASSERT_TRUE(record);
    const size_t body = static_cast<size_t>(record->data() - tail.data()) + kRowEnvelopeSize;
    if (tail[body + 2] == static_cast<uint8_t>(FieldTag::Int) &&
        tail[body + 11] == static_cast<uint8_t>(FieldTag::StoredText) && slot + 1 < slots) {
      at = body;
    }
  }
  ASSERT_NE(at, 0u);
  const std::vector<QueryLimits> around = {{kMax, kMax, kMax, std::nullopt},
                                           {roomy.scanned - 30, kMax, kMax, std::nullopt},
                                           {kMax, roomy.bytes - 3000, kMax, std::nullopt}};
  const uint8_t index_byte = tail[at + 12 + 7];
  tail[at + 12 + 7] = 0x7f;  // an index far past the blob store's entries
  compare_under(around, "blob index past the store");
  tail[at + 12 + 7] = index_byte;
  tail[at + 20] = 0x33;  // the tag of the third field
  compare_under(around, "bad field tag");
}

// The pages a column read keeps answer later reads as their records would, on a workspace: under
// every scanned-row limit and at every kept row's byte boundary, read as the kept pages stood
// before (after a read kept them), with none kept and with all kept; after writes that end
// versions on kept pages and append, inside a transaction and after its rollback, after a
// reopen, and once a kept page's record is damaged in a field the read skips (the page is then
// read record by record, with the whole read's error).
class IdColumnKept : public testing_platform::ScratchDirTest {};

TEST_F(IdColumnKept, KeptPagesAnswerAsTheirRecordsThroughWritesRollbackAndReopen) {
  Result<Database> opened = open_workspace(at("ws"));
  ASSERT_TRUE(opened) << format_error(opened.error());
  std::optional<Database> db(std::move(*opened));
  must_run(*db, "CREATE TABLE t (id, body, tail)");
  ASSERT_TRUE(begin_transaction(*db));
  for (int i = 0; i < 600; ++i) {
    std::vector<Value> row;
    // One text ID kept in the blob store, so its page is never kept; a NULL ID near the end.
    row.push_back(i == 300   ? Value::text("a text ID longer than inline")
                  : i == 590 ? Value::null()
                             : Value::integer(i));
    row.push_back(Value::text(std::string(i % 3 ? 30 : 10, 'b')));
    row.push_back(i % 4 ? Value::null() : Value::blob(Value::Bytes(i % 8 ? 20 : 5, 9)));
    ASSERT_TRUE(
        execute_statement(*db, Statement{Statement::InsertRow{"t", std::move(row)}}, nullptr));
  }
  ASSERT_TRUE(commit_transaction(*db));
  const char* const sql = "SELECT id, body FROM t";
  const QueryLimits roomy_limits{kMax, kMax, kMax, std::nullopt};

  const auto compare = [&](const std::string& what) {
    const SelectRun roomy = run_select(*db, sql, roomy_limits, Read::Whole);
    ASSERT_TRUE(roomy.error.empty()) << what << ": " << roomy.error;
    std::vector<QueryLimits> limits = {roomy_limits};
    for (uint64_t rows = 0; rows < roomy.scanned; ++rows) {
      limits.push_back({rows, kMax, kMax, std::nullopt});
    }
    uint64_t bytes = 0;
    for (const std::vector<Value>& row : roomy.rows) {
      bytes += row_charge(row);
      limits.push_back({kMax, bytes - 1, kMax, std::nullopt});
    }
    for (const QueryLimits& limit : limits) {
      const std::string where = what + " " + describe(sql, limit);
      const SelectRun full = run_select(*db, sql, limit, Read::Whole);
      // As the kept pages stand (the first limit's read follows the step before).
      bool in_columns = false;
      const SelectRun standing = run_select(*db, sql, limit, Read::IdColumn, &in_columns);
      EXPECT_TRUE(in_columns || !standing.error.empty()) << where;
      expect_same_column_run(full, standing, where + ", as kept");
      for (const ColumnRead& read : cold_and_warm(*db, "t", sql, limit)) {
        expect_same_column_run(full, read.run, where + ", " + read.warmth);
      }
    }
    // The roomy read keeps every page but the tail and the one with the stored text ID.
    run_select(*db, sql, roomy_limits, Read::IdColumn);
    EXPECT_GE(db->tables.at("t").stamp_summary.kept_columns(), 3u) << what;
  };

  compare("intact");
  // Versions ended on kept pages (first and middle), new ones appended to the tail.
  must_run(*db, "UPDATE t SET body = 'changed' WHERE id < 20 OR id = 250 OR id > 580");
  compare("after an update");
  ASSERT_TRUE(begin_transaction(*db));
  must_run(*db, "DELETE FROM t WHERE id > 100 AND id < 130");
  must_run(*db, "INSERT INTO t VALUES (1000, 'new', NULL)");
  compare("inside a transaction");
  ASSERT_TRUE(rollback_transaction(*db));
  compare("after rollback");
  db.reset();
  opened = open_workspace(at("ws"));
  ASSERT_TRUE(opened) << format_error(opened.error());
  db.emplace(std::move(*opened));
  compare("after reopen");

  // A record of the first page (kept, and not the tail) damaged in a field the read skips, as a
  // page read back from the store would show it: the kept column is no longer trusted (the
  // summary is made anew), and the page is read record by record.
  Table& table = db->tables.at("t");
  ASSERT_TRUE(table.first_page && table.first_page != table.tail_id);
  table.stamp_summary = StampSummary{};
  Status damaged = db->cache.with_page(*table.first_page, [&](CachedPage& page) -> Status {
    PageSpan bytes = page.mutable_bytes();
    const uint16_t slots = load_u16(bytes.data() + kRowPageSlotCountOffset);
    for (uint32_t slot = slots / 2; slot < slots; ++slot) {
      Result<std::span<const uint8_t>> record = read_slot_record(bytes, slot);
      if (!record) return fail(std::move(record).error());
      const size_t body = static_cast<size_t>(record->data() - bytes.data()) + kRowEnvelopeSize;
      if (bytes[body + 2] == static_cast<uint8_t>(FieldTag::Int) &&
          bytes[body + 11] == static_cast<uint8_t>(FieldTag::StoredText)) {
        bytes[body + 20] = 0x33;  // the tag of the third field
        return ok();
      }
    }
    return fail(DbError::corruption("no record to damage"));
  });
  ASSERT_TRUE(damaged) << format_error(damaged.error());
  for (const QueryLimits& limit : {roomy_limits, QueryLimits{40, kMax, kMax, std::nullopt}}) {
    const SelectRun full = run_select(*db, sql, limit, Read::Whole);
    EXPECT_FALSE(full.error.empty() && limit.max_scanned_rows == kMax);
    for (int pass = 0; pass < 2; ++pass) {
      const SelectRun columns = run_select(*db, sql, limit, Read::IdColumn);
      expect_same_column_run(full, columns, "damaged, pass " + std::to_string(pass));
    }
  }
}

// The filter-ID refusals of a walk over the rows in order, each row checked for an integer ID,
// then a repeated one, then one the index lacks.
std::string walk_filter_ids(const std::vector<std::vector<Value>>& rows,
                            const std::set<int64_t>& known) {
  std::set<int64_t> seen;
  for (const std::vector<Value>& row : rows) {
    if (!row[0].is_int()) return "query parse error: Integer IDs required";
    if (!seen.insert(row[0].as_int()).second) return "query parse error: Duplicate retrieval ID";
    if (!known.contains(row[0].as_int())) {
      return "data corruption: persistent retrieval: current SELECT and index IDs disagree";
    }
  }
  std::string out;
  for (int64_t id : seen) out += std::to_string(id) + " ";
  return out;
}

TEST(FilterIds, RefusalsAreThoseOfTheWalkInRowOrder) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE docs (id, body)");
  for (int id = 0; id < 300; ++id) {
    must_run(db, "INSERT INTO docs VALUES (" + std::to_string(id) + ", 'word')");
  }
  must_run(db, "CREATE INDEX ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  PersistentRetrievalIndex& index = db.retrieval_indexes.at("ft");
  std::mt19937_64 rng(11);
  for (int round = 0; round < 400; ++round) {
    // Sources held: all, or a few dropped; rows: many or few IDs, some NULL, text or repeated.
    PersistentRetrievalIndex changed = index;
    const int dropped = round % 3 == 0 ? 0 : static_cast<int>(rng() % 4);
    for (int i = 0; i < dropped; ++i) changed.sources.erase(static_cast<int64_t>(rng() % 300));
    std::set<int64_t> known;
    for (const auto& [id, entry] : changed.sources) known.insert(id);
    const size_t count = round % 2 ? rng() % 10 : 50 + rng() % 250;
    std::vector<std::vector<Value>> rows;
    std::vector<int64_t> order(300);
    for (int64_t i = 0; i < 300; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t r = 0; r < count; ++r) {
      const uint64_t pick = rng() % 200;
      Value id = Value::integer(order[r % order.size()]);
      if (pick == 0) id = Value::null();
      if (pick == 1) id = Value::text("7");
      if (pick == 2 && r > 0) id = rows[rng() % r][0];
      if (pick == 3) id = Value::integer(1000 + static_cast<int64_t>(rng() % 5));
      rows.push_back({std::move(id), Value::null()});
    }
    RetrievalRows result{"docs", QueryResult(RowsResult{{"id", "body"}, rows}), true};
    const std::string body[] = {"body"};
    Result<std::vector<int64_t>> ids = collect_filter_ids(result, changed, body);
    std::string got;
    if (ids) {
      for (int64_t id : *ids) got += std::to_string(id) + " ";
    } else {
      got = format_error(ids.error());
    }
    EXPECT_EQ(got, walk_filter_ids(rows, known)) << "round " << round;
  }
}

}  // namespace
}  // namespace zq
