/*
 * Checks the corpus's bookkeeping through its public calls. It covers adding, replacing and
 * removing documents by integer ID, and the term counts, token and source-byte totals and
 * vocabulary these leave behind. It checks the byte, document-count and distinct-term budgets,
 * where a refused add must leave a Snapshot of the corpus unchanged. It also checks
 * build_text_corpus, which turns a rows query result into one document per row by joining the
 * chosen text columns with a space after each. Every test builds its own corpora, so no state
 * passes between tests.
 */
#include "search/text_corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/bm25.h"

namespace zq {
namespace {

// Everything a caller can observe of a corpus, to check that a failed add changed nothing.
struct Snapshot {
  std::vector<int64_t> ids;
  std::vector<TextDocument> documents;
  std::vector<std::string> vocabulary;
  uint64_t total_tokens;
  uint64_t total_source_bytes;
  // Defaulted member-wise equality, so one comparison covers IDs, every document, the vocabulary
  // and both totals.
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const TextCorpus& corpus) {
  Snapshot s{corpus.document_ids(), {}, corpus.vocabulary(), corpus.total_tokens(),
             corpus.total_source_bytes()};
  for (int64_t id : s.ids) s.documents.push_back(*corpus.document(id));
  // Also checks that the corpus's vocabulary count agrees with the term list it returns.
  EXPECT_EQ(s.vocabulary.size(), corpus.vocabulary_size());
  return s;
}

// `count` distinct terms: "<prefix>0 <prefix>1 ...".
std::string distinct_terms(const std::string& prefix, int count) {
  std::string text;
  // Each term is followed by a space, so the text for count 3 is "a0 a1 a2 " and its byte length
  // grows with the digits of i.
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + " ";
  return text;
}

TEST(TextCorpus, AddKeepsDocumentsTermsAndTotals) {
  TextCorpus corpus;
  ASSERT_TRUE(add_text_document(corpus, 5, "Red fish, blue fish"));
  ASSERT_TRUE(add_text_document(corpus, -2, "one fish"));
  EXPECT_EQ(corpus.document_ids(), (std::vector<int64_t>{-2, 5}));
  // Source bytes count the raw text, punctuation and spaces included: "Red fish, blue fish" is 19
  // bytes but holds only 4 tokens, with "Red" lowered to "red".
  const TextDocument expected{{{"blue", 1}, {"fish", 2}, {"red", 1}}, 4, 19};
  EXPECT_EQ(*corpus.document(5), expected);
  EXPECT_EQ(corpus.vocabulary(), (std::vector<std::string>{"blue", "fish", "one", "red"}));
  EXPECT_EQ(corpus.document_frequency("fish"), 2u);
  // 4 + 2 tokens, and 19 + 8 source bytes from "one fish".
  EXPECT_EQ(corpus.total_tokens(), 6u);
  EXPECT_EQ(corpus.total_source_bytes(), 27u);
}

TEST(TextCorpus, ReaddingAnIdReplacesTheDocument) {
  TextCorpus corpus;
  ASSERT_TRUE(add_text_document(corpus, 1, "alpha beta"));
  ASSERT_TRUE(add_text_document(corpus, 2, "beta gamma"));
  // Replacing ID 1 drops "alpha" from the vocabulary, since no other document uses it, while
  // "beta" keeps a frequency of 2.
  ASSERT_TRUE(add_text_document(corpus, 1, "beta delta delta"));
  EXPECT_EQ(corpus.vocabulary(), (std::vector<std::string>{"beta", "delta", "gamma"}));
  EXPECT_EQ(corpus.document_frequency("alpha"), 0u);
  EXPECT_EQ(corpus.document_frequency("beta"), 2u);
  EXPECT_EQ(corpus.total_tokens(), 5u);
  // Totals after the replacement are 10 bytes for "beta gamma" plus 16 for "beta delta delta", and
  // 2 + 3 tokens.
  EXPECT_EQ(corpus.total_source_bytes(), 26u);
  EXPECT_EQ(*search_full_text(corpus, "alpha", 10), std::vector<TextHit>{});

  EXPECT_TRUE(remove_text_document(corpus, 2));
  // A second removal of an ID that is no longer present returns false.
  EXPECT_FALSE(remove_text_document(corpus, 2));
  // Removing ID 2 takes away "gamma", its only user, leaving 16 bytes and 3 tokens.
  EXPECT_EQ(corpus.vocabulary(), (std::vector<std::string>{"beta", "delta"}));
  EXPECT_EQ(corpus.total_tokens(), 3u);
  EXPECT_EQ(corpus.total_source_bytes(), 16u);
}

// Many replacements and removals reuse term and document slots and reclaim term lists; the
// corpus must still equal one built from the surviving texts alone.
TEST(TextCorpus, ChurnLeavesTheSameCorpusAsAFreshBuild) {
  TextCorpus churned;
  for (int round = 0; round < 40; ++round) {
    for (int id = 0; id < 50; ++id) {
      // Each round writes new, round-specific terms plus three shared ones over every ID, so old
      // terms keep losing their last user while the IDs are reused.
      const std::string text = distinct_terms("r" + std::to_string(round) + "x", 1 + id % 7) +
                               distinct_terms("shared", 3);
      ASSERT_TRUE(add_text_document(churned, id, text));
      if ((id + round) % 3 == 0) {
        ASSERT_TRUE(remove_text_document(churned, id));
      }
    }
  }
  TextCorpus fresh;
  for (int id = 0; id < 50; ++id) {
    // Round 39 is the last, and it removes each ID with (id + 39) % 3 == 0, so the fresh corpus
    // skips exactly those IDs.
    if ((id + 39) % 3 == 0) continue;
    ASSERT_TRUE(add_text_document(
        fresh, id, distinct_terms("r39x", 1 + id % 7) + distinct_terms("shared", 3)));
  }
  EXPECT_EQ(snapshot(churned), snapshot(fresh));
  EXPECT_EQ(*search_full_text(churned, "shared1 r39x0", 100),
            *search_full_text(fresh, "shared1 r39x0", 100));
}

TEST(TextCorpus, DocumentAndCorpusByteBudgets) {
  TextCorpus corpus;
  ASSERT_TRUE(add_text_document(corpus, 1, "seed"));
  const Snapshot before = snapshot(corpus);
  // The per-document limit is 65,536 source bytes, so one byte more is refused with Bounds.
  EXPECT_EQ(add_text_document(corpus, 2, std::string(65537, 'x')).error(), FullTextError::Bounds);
  EXPECT_EQ(snapshot(corpus), before);
  // Spaces give no tokens, yet they count fully against the byte limit.
  ASSERT_TRUE(add_text_document(corpus, 2, std::string(65536, ' ')));

  // 8 MiB in all: 128 documents of 64 KiB.
  TextCorpus full;
  // 128 × 65,536 = 8,388,608 bytes, exactly at the corpus byte limit.
  for (int id = 0; id < 128; ++id) ASSERT_TRUE(add_text_document(full, id, std::string(65536, ' ')));
  const Snapshot at_limit = snapshot(full);
  // A single extra byte under a new ID goes over the corpus limit.
  EXPECT_EQ(add_text_document(full, 500, "a").error(), FullTextError::Bounds);
  EXPECT_EQ(snapshot(full), at_limit);
  // A replacement counts its own old length out first.
  EXPECT_TRUE(add_text_document(full, 7, std::string(65536, ',')));
}

TEST(TextCorpus, DocumentCountBudget) {
  TextCorpus corpus;
  for (int id = 0; id < 10000; ++id) ASSERT_TRUE(add_text_document(corpus, id, "w"));
  const Snapshot at_limit = snapshot(corpus);
  // The corpus holds at most 10,000 documents. A new ID is refused, but replacing an existing one
  // (next) keeps the count unchanged and is accepted.
  EXPECT_EQ(add_text_document(corpus, 10000, "w").error(), FullTextError::Bounds);
  EXPECT_EQ(snapshot(corpus), at_limit);
  EXPECT_TRUE(add_text_document(corpus, 9999, "replaced"));
}

TEST(TextCorpus, DistinctTermBudgets) {
  TextCorpus corpus;
  // 4,096 distinct terms fit in one document; the repeated "a0 a1" add occurrences but no new
  // terms.
  ASSERT_TRUE(add_text_document(corpus, 1, distinct_terms("a", 4096) + " a0 a1"));
  const Snapshot before = snapshot(corpus);
  // 4,097 distinct terms in one document are refused, and the corpus is left as it was.
  EXPECT_EQ(add_text_document(corpus, 2, distinct_terms("b", 4097)).error(),
            FullTextError::Bounds);
  EXPECT_EQ(snapshot(corpus), before);

  // Fill the vocabulary: 16 documents of 4,096 new terms each.
  TextCorpus full;
  for (int id = 0; id < 16; ++id) {
    ASSERT_TRUE(add_text_document(full, id, distinct_terms("d" + std::to_string(id) + "x", 4096)));
  }
  // The vocabulary now holds 16 × 4,096 = 65,536 terms, which is its limit.
  ASSERT_EQ(full.vocabulary_size(), 65536u);
  const Snapshot at_limit = snapshot(full);
  EXPECT_EQ(add_text_document(full, 100, "brandnew").error(), FullTextError::Bounds);
  EXPECT_EQ(snapshot(full), at_limit);
  // Terms that only the replaced document uses still count while the new one is checked.
  EXPECT_EQ(add_text_document(full, 3, "brandnew").error(), FullTextError::Bounds);
  EXPECT_EQ(snapshot(full), at_limit);
  // Known terms only: accepted.
  EXPECT_TRUE(add_text_document(full, 100, "d0x1 d5x7 d15x4095"));
  // Once the owner of 4,096 terms is gone, new terms fit again.
  ASSERT_TRUE(remove_text_document(full, 3));
  EXPECT_TRUE(add_text_document(full, 3, "brandnew"));
}

// Wraps columns and rows as a RowsResult inside a QueryResult.
QueryResult rows_result(std::vector<std::string> columns, std::vector<std::vector<Value>> rows) {
  return RowsResult{std::move(columns), std::move(rows)};
}

TEST(BuildTextCorpus, AssemblesEachRowsTextColumnByColumn) {
  // Two columns are named "id". The expected IDs 3, -1 and 8 (not 99 or "x") show that the first
  // column with that name supplies the ID.
  const QueryResult result = rows_result(
      {"id", "title", "body", "id"},
      {{Value::integer(3), Value::text("Hello"), Value::text("big world"), Value::integer(99)},
       {Value::integer(-1), Value::null(), Value::null(), Value::null()},
       {Value::integer(8), Value::text("a"), Value::null(), Value::text("x")}});
  // A column may be listed more than once; its text is then added once per listing.
  const std::vector<std::string> columns = {"title", "body", "title"};
  auto corpus = build_text_corpus(result, "id", columns);
  ASSERT_TRUE(corpus);
  EXPECT_EQ(corpus->document_ids(), (std::vector<int64_t>{-1, 3, 8}));
  // "Hello big world Hello ": the title twice, one space after every column.
  EXPECT_EQ(*corpus->document(3), (TextDocument{{{"big", 1}, {"hello", 2}, {"world", 1}}, 4, 22}));
  // NULL cells contribute nothing but their spaces.
  EXPECT_EQ(*corpus->document(-1), (TextDocument{{}, 0, 3}));
  // "a" + space, an empty body + space, and "a" + space again gives "a  a ": 5 bytes and 2 tokens.
  EXPECT_EQ(*corpus->document(8), (TextDocument{{{"a", 2}}, 2, 5}));

  // A rows result with no rows builds an empty corpus rather than failing.
  auto none = build_text_corpus(rows_result({"id", "t"}, {}), "id", std::vector<std::string>{"t"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->document_count(), 0u);
}

TEST(BuildTextCorpus, RefusesRowsItCannotIndex) {
  const std::vector<std::string> t = {"t"};
  const std::vector<std::string> none;
  const std::vector<std::string> seventeen(17, "t");
  // All 10,001 rows share ID 0. The expected error is Bounds, not InvalidInput, so the row count
  // is checked before the IDs.
  std::vector<std::vector<Value>> too_many_rows(10001, {Value::integer(0), Value::null()});
  // Two such cells, plus their two spaces, make 80,002 bytes, above the 65,536-byte document
  // limit.
  const std::string half(40000, 'h');
  struct Case {
    const char* name;
    QueryResult result;
    std::vector<std::string> columns;
    FullTextError error;
  };
  // Size limits (no text column, more than 16 text columns, more than 10,000 rows, an oversize
  // document) give Bounds. Shape faults (not rows, a missing column, a repeated, NULL or
  // non-integer ID, a non-text cell) give InvalidInput.
  const std::vector<Case> cases = {
      {"not rows", MutatedResult{1}, t, FullTextError::InvalidInput},
      {"no text column", rows_result({"id", "t"}, {}), none, FullTextError::Bounds},
      {"17 text columns", rows_result({"id", "t"}, {}), seventeen, FullTextError::Bounds},
      {"10,001 rows", rows_result({"id", "t"}, too_many_rows), t, FullTextError::Bounds},
      {"missing ID column", rows_result({"key", "t"}, {}), t, FullTextError::InvalidInput},
      {"missing text column", rows_result({"id", "x"}, {}), t, FullTextError::InvalidInput},
      {"repeated ID",
       rows_result({"id", "t"}, {{Value::integer(1), Value::null()}, {Value::integer(1), Value::null()}}),
       t, FullTextError::InvalidInput},
      {"NULL ID", rows_result({"id", "t"}, {{Value::null(), Value::text("a")}}), t,
       FullTextError::InvalidInput},
      {"TEXT ID", rows_result({"id", "t"}, {{Value::text("1"), Value::text("a")}}), t,
       FullTextError::InvalidInput},
      {"BLOB text", rows_result({"id", "t"}, {{Value::integer(1), Value::blob({1})}}), t,
       FullTextError::InvalidInput},
      {"integer text", rows_result({"id", "t"}, {{Value::integer(1), Value::integer(2)}}), t,
       FullTextError::InvalidInput},
      {"columns over 64 KiB together",
       rows_result({"id", "t", "u"}, {{Value::integer(1), Value::text(half), Value::text(half)}}),
       {"t", "u"}, FullTextError::Bounds},
  };
  for (const Case& c : cases) {
    auto corpus = build_text_corpus(c.result, "id", c.columns);
    ASSERT_FALSE(corpus) << c.name;
    EXPECT_EQ(corpus.error(), c.error) << c.name;
  }
}

// The assembled document may reach 65,536 bytes with its final space, no further.
TEST(BuildTextCorpus, DocumentLengthLimitCountsTheSpaces) {
  const std::vector<std::string> two = {"t", "u"};
  auto build = [&](size_t first, size_t second) {
    return build_text_corpus(
        rows_result({"id", "t", "u"}, {{Value::integer(1), Value::text(std::string(first, 'a')),
                                        Value::text(std::string(second, 'b'))}}),
        "id", two);
  };
  // 65,534 bytes, a space, the empty second column and its space come to exactly 65,536.
  auto fits = build(65534, 0);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->total_source_bytes(), 65536u);
  // Both cases come to 65,537 bytes once their two spaces are counted.
  EXPECT_EQ(build(65534, 1).error(), FullTextError::Bounds);
  EXPECT_EQ(build(65535, 0).error(), FullTextError::Bounds);
}

TEST(FullTextError, DisplayTexts) {
  EXPECT_STREQ(full_text_error_text(FullTextError::Bounds),
               "full-text input exceeds its configured bounds");
  EXPECT_STREQ(full_text_error_text(FullTextError::InvalidInput),
               "expected unique integer document IDs and text columns");
}

}  // namespace
}  // namespace zq
