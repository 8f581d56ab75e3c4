/*
 * Checks the journal header's JSON codec and the commit-log limit check and status JSON.
 * Serialization writes a compact object with the keys in a fixed order. Reading accepts either
 * that object, in any key order and with unknown keys skipped, or a positional three-element
 * array, with surrounding whitespace allowed. Malformed input surfaces as a manifest error that
 * carries the line and column where parsing stopped.
 */
#include "journal/journal_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/commit_log_status.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// Copies the characters byte for byte with no terminator, so the reader sees exactly the test
// text.
std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(JournalHeaderTest, WritesCompactKeysInOrderAndReadsBothForms) {
  const Header h{5, 812, 40};
  EXPECT_EQ(serialize_journal_header(h), "{\"sequence\":5,\"before_tx\":812,\"page_count\":40}");
  EXPECT_EQ(read_journal_header(bytes_of(serialize_journal_header(h))).value(), h);
  // The array form is positional (sequence, before_tx, page_count); the leading space and the
  // trailing newline are accepted.
  EXPECT_EQ(read_journal_header(bytes_of(" [5, 812, 40]\n")).value(), h);
  // Key order does not matter, and the unknown key `note` is skipped even though its value is an
  // array.
  EXPECT_EQ(read_journal_header(
                bytes_of("{\"page_count\":40,\"note\":[1],\"before_tx\":812,\"sequence\":5}"))
                .value(),
            h);
}

TEST(JournalHeaderTest, MalformedHeadersAreManifestErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Columns count from 1 at the character where the parser stopped. For example, the 30-character
  // first text fails at column 30, its closing brace, while empty input reports column 0.
  const Case cases[] = {
      {"{\"sequence\":5,\"before_tx\":812}",
       "manifest error: missing field `page_count` at line 1 column 30"},
      {"{\"sequence\":5,\"sequence\":5,\"before_tx\":1,\"page_count\":1}",
       "manifest error: duplicate field `sequence` at line 1 column 24"},
      {"[5,812]",
       "manifest error: invalid length 2, expected struct Header with 3 elements at line 1 "
       "column 7"},
      {"[5,812,40,1]", "manifest error: trailing characters at line 1 column 11"},
      {"{\"sequence\":5,\"before_tx\":812,\"page_count\":40} {}",
       "manifest error: trailing characters at line 1 column 48"},
      {"{\"sequence\":-1,\"before_tx\":812,\"page_count\":40}",
       "manifest error: invalid value: integer `-1`, expected u64 at line 1 column 14"},
      {"", "manifest error: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(read_journal_header(bytes_of(c.json))), c.error) << c.json;
  }
}

TEST(CommitLogStatusTest, LimitsOutsideTheirRangesAreRefused) {
  struct Case {
    CommitLogLimits limits;
    bool valid;
  };
  // The cases bracket each range. Byte limits of 1 and 268435456 pass and 268435457 fails. Commit
  // counts 1 and 65536 pass, while 0 and 65537 fail. {2,1,1} fails because its transaction limit
  // is above its retained limit.
  const Case cases[] = {
      {{1, 1, 1}, true},  {{268435456, 268435456, 65536}, true},
      {{}, true},  // the defaults
      {{0, 1, 1}, false}, {{268435457, 268435457, 1}, false},
      {{2, 1, 1}, false}, {{1, 1, 65537}, false},
      {{1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    // error_text renders a success as "<ok>", so one comparison covers both outcomes.
    EXPECT_EQ(error_text(check_commit_log_limits(c.limits)),
              c.valid ? "<ok>" : "query resource limit exceeded: invalid commit-log limits")
        << c.limits.max_transaction_bytes << "/" << c.limits.max_retained_bytes << "/"
        << c.limits.max_retained_commits;
  }
}

TEST(CommitLogStatusTest, StatusJsonOfAnEmptyLogWithDefaultLimits) {
  // An empty log reports all counters as zero alongside the default limits 67108864, 268435456 and
  // 4096.
  EXPECT_EQ(serialize_commit_log_status(CommitLogStatus{}),
            "{\"head_sequence\":0,\"pruned_through\":0,\"retained_commits\":0,\"retained_bytes\":0,"
            "\"limits\":{\"max_transaction_bytes\":67108864,\"max_retained_bytes\":268435456,"
            "\"max_retained_commits\":4096}}");
  EXPECT_EQ(serialize_commit_log_limits({1, 2, 3}),
            "{\"max_transaction_bytes\":1,\"max_retained_bytes\":2,\"max_retained_commits\":3}");
}

}  // namespace
}  // namespace zq
