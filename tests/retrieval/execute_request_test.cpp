// What a retrieval request does that the C export cannot reach: a cancel flag and a deadline,
// a pinned snapshot, limits below the request limits, the `current` test of a SELECT, parameter
// conversion, and the definition checks of a named index.
#include "retrieval/execute_request.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/statement_api/param_json.h"
#include "json/json_reader.h"
#include "platform/clock.h"
#include "retrieval/request.h"
#include "retrieval/retrieval_select.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_run;

// The largest uint64_t serves as an unlimited value, which the retrieval context lowers to its own
// caps.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Builds a full-text request for "fox" over the given SELECT; extra is spliced in just before the
// closing brace, so it must start with a comma.
std::string full_text_request(const std::string& sql, const std::string& extra = "") {
  return R"({"kind":"full_text","sql":")" + sql +
         R"(","id_column":"id","text_columns":["body"],"query":"fox","limit":5)" + extra + "}";
}

// Each test gets a fresh in-memory database of three documents, two of which contain fox.
class RetrievalExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(db_, "CREATE TABLE docs (id, body)");
    must_run(db_, "INSERT INTO docs VALUES (1, 'red fox'), (2, 'fox'), (3, 'dog')");
  }
  // Returns either the JSON hits or the error's display text prefixed by "error: ", so each case
  // compares plain strings.
  std::string run(const std::string& request, QueryLimits limits = kRequestQueryLimits,
                  std::shared_ptr<const CancelFlag> cancel = nullptr,
                  std::optional<uint64_t> pinned = std::nullopt) {
    Result<std::string> hits = execute_retrieval_request(db_, request, limits, cancel, pinned);
    return hits ? *hits : "error: " + format_error(hits.error());
  }
  Database db_ = open_memory();
};

TEST_F(RetrievalExecution, CancelAndDeadlineComeFirst) {
  auto cancel = std::make_shared<CancelFlag>();
  // A 200000-byte request is over the size limit. Once the flag is set, cancellation is reported
  // instead of the size, and an expired deadline is reported likewise, so both are checked before
  // the request is read.
  const std::string oversized(200000, ' ');
  EXPECT_EQ(run(oversized, kRequestQueryLimits, cancel),
            "error: query parse error: Retrieval request exceeds 128 KiB");
  cancel->set();
  EXPECT_EQ(run(oversized, kRequestQueryLimits, cancel),
            "error: database operation was cancelled");
  QueryLimits expired = kRequestQueryLimits;
  // A deadline of the current monotonic time has already passed by the time the request is
  // checked.
  expired.deadline = monotonic_nanos();
  EXPECT_EQ(run(oversized, expired), "error: query resource limit exceeded: deadline expired");
  // A deadline far ahead changes nothing.
  QueryLimits later = kRequestQueryLimits;
  later.deadline = monotonic_nanos() + uint64_t{3600} * 1000000000;
  // The hits begin with id 2, so the request ran to completion.
  EXPECT_EQ(run(full_text_request("SELECT * FROM docs"), later).substr(0, 10), R"([{"id":"2")");
}

TEST_F(RetrievalExecution, RequestOfExactlyTheLimitIsRead) {
  std::string request = full_text_request("SELECT * FROM docs");
  // Pads with spaces to exactly kMaxRetrievalRequestBytes; trailing whitespace keeps the JSON
  // valid, so only the size decides the outcome.
  request.append(kMaxRetrievalRequestBytes - request.size(), ' ');
  EXPECT_EQ(run(request).substr(0, 2), "[{");
  request += ' ';
  EXPECT_EQ(run(request), "error: query parse error: Retrieval request exceeds 128 KiB");
}

TEST_F(RetrievalExecution, PinnedSnapshotRefusesALaterBefore) {
  const uint64_t clock = db_.clock;
  const std::string at_clock = full_text_request("SELECT * FROM docs BEFORE " + std::to_string(clock));
  const std::string later =
      full_text_request("SELECT * FROM docs BEFORE " + std::to_string(clock + 1));
  // The pinned reader sits at the current clock, so BEFORE clock+1 asks for a newer snapshot and
  // is refused, while BEFORE clock is read.
  EXPECT_EQ(run(later, kRequestQueryLimits, nullptr, clock),
            "error: transaction error: retrieval requested a snapshot newer than its pinned "
            "reader");
  EXPECT_EQ(run(at_clock, kRequestQueryLimits, nullptr, clock).front(), '[');
  EXPECT_EQ(run(later).front(), '[');  // no pinned reader, no check
}

TEST_F(RetrievalExecution, SmallerLimitsAreKeptLargerOnesLowered) {
  // QueryLimits fields run scanned rows, materialized bytes, result rows, then deadline. A
  // result-row limit of 2 is below the retrieval cap and is kept, and the three documents overflow
  // it.
  EXPECT_EQ(run(full_text_request("SELECT * FROM docs"), QueryLimits{kMax, kMax, 2, std::nullopt}),
            "error: query resource limit exceeded: result has more than 2 rows; add or lower "
            "LIMIT");
  EXPECT_EQ(run(full_text_request("SELECT * FROM docs"), QueryLimits{1, kMax, kMax, std::nullopt}),
            "error: query resource limit exceeded: scanned more than 1 rows");
  // Unlimited values are lowered to the retrieval caps: 100000 scanned rows, 16 MiB materialized
  // and 10000 result rows.
  const RetrievalContext context =
      make_retrieval_context(QueryLimits{kMax, kMax, kMax, std::nullopt}, nullptr, std::nullopt);
  EXPECT_EQ(context.limits.max_scanned_rows, 100000u);
  EXPECT_EQ(context.limits.max_materialized_bytes, 16777216u);
  EXPECT_EQ(context.limits.max_result_rows, 10000u);
}

// A projection of table columns stays current with WHERE, ORDER BY, LIMIT and OFFSET. DISTINCT,
// BEFORE, an alias, a function call or GROUP BY makes it not current, and every case still reports
// docs as its source table.
TEST_F(RetrievalExecution, CurrentSelects) {
  const RetrievalContext context = make_retrieval_context(kRequestQueryLimits, nullptr, {});
  struct Case {
    std::string sql;
    bool current;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM docs", true},
      {"SELECT id, body FROM docs WHERE id > 1 ORDER BY id DESC LIMIT 2 OFFSET 1", true},
      {"SELECT DISTINCT id, body FROM docs", false},
      {"SELECT * FROM docs BEFORE 100", false},
      {"SELECT id, body AS b FROM docs", false},
      {"SELECT id, UPPER(body) FROM docs", false},
      {"SELECT id, COUNT(*) FROM docs GROUP BY id", false},
  };
  for (const Case& c : cases) {
    Result<RetrievalRows> rows = run_retrieval_select(db_, c.sql, {}, context);
    ASSERT_TRUE(rows.has_value()) << c.sql << ": " << error_text(rows);
    EXPECT_EQ(rows->current, c.current) << c.sql;
    EXPECT_EQ(rows->source_table, "docs");
  }
}

TEST(RetrievalParameters, Conversion) {
  struct Case {
    const char* json;
    std::string outcome;  // the value's debug text or the error's display text
  };
  const std::string refused =
      "query parse error: Retrieval parameters support null, text, bool and signed integers";
  // Booleans become the integers 1 and 0, and the smallest i64 is kept. One past the i64 maximum,
  // a fraction, an exponent, an array and an object are all refused with the same message.
  const std::vector<Case> cases = {
      {"null", "Null"},
      {"true", "Int(1)"},
      {"false", "Int(0)"},
      {"-9223372036854775808", "Int(-9223372036854775808)"},
      {R"("a'b")", R"(Text("a'b"))"},
      {"9223372036854775808", refused},
      {"1.0", refused},
      {"2e3", refused},
      {"[1]", refused},
      {"{}", refused},
  };
  for (const Case& c : cases) {
    JsonResult<JsonDocument> doc = parse_json(c.json);
    ASSERT_TRUE(doc.has_value());
    Result<Value> value = convert_retrieval_parameter(doc->root());
    EXPECT_EQ(value ? format_value_debug(*value) : format_error(value.error()), c.outcome)
        << c.json;
  }
}

// The two converters of one JSON value to a parameter differ by design: a query parameter takes
// a fraction, an exponent or an integer beyond i64 as a Decimal (or refuses it in its own words),
// while a retrieval parameter refuses every number that is not an i64 integer. On everything else
// they must agree: the same Value where the retrieval converter takes one, a refusal by both
// otherwise.
TEST(RetrievalParameters, AgreeWithQueryParametersOutsideTheirNumberRule) {
  // Fixed cases around the i64 and u64 bounds, fractions, exponents, escaped and surrogate-pair
  // strings, and containers; any text that does not parse is skipped below.
  std::vector<std::string> texts = {
      "null", "true", "false", "0", "-0", "7", "-7", "9223372036854775807",
      "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "1.0", "-0.5", "2e3", "1E-7", "1e400x",
      R"("")", R"("a'b")", R"("\u00e9\n\"")", R"("\ud83d\ude00")", "[1]", "[]", "{}",
      R"({"a":1})"};
  // The fixed seed keeps the random cases the same on every run.
  std::mt19937_64 rng(34);
  for (int i = 0; i < 200; ++i) {
    // Shifting a random i64 right by 0 to 63 bits spreads the integers over every magnitude, and
    // each value is also tried as a string.
    const auto n = static_cast<int64_t>(rng());
    texts.push_back(std::to_string(n >> (rng() % 64)));
    texts.push_back("\"" + std::to_string(n) + "\"");
  }
  int both_took = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    JsonResult<JsonDocument> doc = parse_json(text);
    if (!doc) continue;  // neither converter is asked about a text that is no JSON
    const JsonNode node = doc->root();
    const Result<Value> retrieval = convert_retrieval_parameter(node);
    const tl::expected<Value, std::string> query = json_param_to_value(node);
    // Where the retrieval converter takes a value, the query converter must produce the same
    // Value.
    if (retrieval) {
      ASSERT_TRUE(query.has_value()) << query.error();
      EXPECT_EQ(*query, *retrieval);
      ++both_took;
      continue;
    }
    // Only a fraction, an exponent or an integer beyond i64 may be refused by retrieval yet taken
    // by the query converter; any other retrieval refusal must be a query refusal too.
    const bool number_rule = node.is_number() && (node.number_class() == NumberClass::Float ||
                                                  node.number_class() == NumberClass::BigInteger);
    if (!number_rule) {
      EXPECT_FALSE(query.has_value()) << format_value_debug(*query);
    }
  }
  // The 400 random texts are all i64 integers or strings, which both converters take, so the count
  // passes 400 only if some fixed cases are taken as well.
  EXPECT_GT(both_took, 400);
}

// Each named index gets only a definition, with no body or sources, so every case shows which
// check stops the request first.
TEST_F(RetrievalExecution, NamedIndexDefinitionChecks) {
  auto add_index = [&](const std::string& name, const std::string& table,
                       RetrievalIndexKind kind) {
    PersistentRetrievalIndex index;
    index.definition = RetrievalIndexDefinition{name, table, "id", std::move(kind)};
    db_.retrieval_indexes.emplace(name, std::move(index));
  };
  add_index("ft", "docs", RetrievalIndexKind{RetrievalIndexKind::FullText{{"body"}}});
  add_index("ft2", "docs", RetrievalIndexKind{RetrievalIndexKind::FullText{{"body", "id"}}});
  add_index("other", "elsewhere", RetrievalIndexKind{RetrievalIndexKind::FullText{{"body"}}});
  add_index("vec", "docs",
            RetrievalIndexKind{RetrievalIndexKind::Vector{"body", VectorMetric::Cosine, 2}});
  const std::string q = "error: query parse error: ";
  const std::string all = "SELECT * FROM docs";
  const std::string distinct = "SELECT DISTINCT id, body FROM docs";
  // Index other is on another table, so the table/ID check fails.
  EXPECT_EQ(run(full_text_request(distinct, R"(,"index":"other")")),
            q + "Named retrieval index table/ID definition mismatch");
  // vec is a vector index, so a full-text request naming it fails the kind check.
  EXPECT_EQ(run(full_text_request(distinct, R"(,"index":"vec")")),
            q + "Named full-text index column/kind definition mismatch");
  // ft2 covers body and id rather than body alone, so the column list must match exactly.
  EXPECT_EQ(run(full_text_request(distinct, R"(,"index":"ft2")")),
            q + "Named full-text index column/kind definition mismatch");
  // A SELECT that is not current is answered from its own rows once the definition matches.
  EXPECT_EQ(run(full_text_request(distinct, R"(,"index":"ft")")),
            run(full_text_request(distinct)));
  // A current one reads the index, which must hold every row the SELECT returns.
  EXPECT_EQ(run(full_text_request(all, R"(,"index":"ft")")),
            "error: data corruption: persistent retrieval: current SELECT and index IDs disagree");
  auto vector_request = [](const std::string& query, const std::string& metric) {
    return R"({"kind":"vector","sql":"SELECT DISTINCT * FROM docs","id_column":"id",)"
           R"("vector_column":"body","query":)" + query + R"(,"metric":")" + metric +
           R"(","limit":1,"index":"vec"})";
  };
  // The query vector has three dimensions against vec's two.
  EXPECT_EQ(run(vector_request("[1,2,3]", "cosine")),
            q + "Named vector index column/metric/dimensions definition mismatch");
  // Only the metric differs here, and that alone is a mismatch.
  EXPECT_EQ(run(vector_request("[1,2]", "squared_euclidean")),
            q + "Named vector index column/metric/dimensions definition mismatch");
  // With the definition matching, the DISTINCT SELECT is not current, so its own body text is read
  // as the vector and fails to parse.
  EXPECT_EQ(run(vector_request("[1,2]", "cosine")), q + "expected value at line 1 column 1");
  // An index holding the rows' IDs over a body of the wrong kind.
  for (int64_t id : {1, 2, 3}) db_.retrieval_indexes.at("vec").sources[id] = SourceEntry{};
  // Removing DISTINCT makes the SELECT current, so the index is read; its sources now cover ids 1
  // to 3, but it holds no vector data.
  std::string current = vector_request("[1,2]", "cosine");
  current.replace(current.find("DISTINCT "), 9, "");
  EXPECT_EQ(run(current),
            "error: data corruption: persistent retrieval: missing admitted vector data");
}

}  // namespace
}  // namespace zq
