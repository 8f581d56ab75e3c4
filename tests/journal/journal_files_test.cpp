/*
 * Exercises the journal's file-level helpers: checksummed files (a 32-byte digest, then the
 * payload, refusing any existing path), capped reads, twenty-digit entry names, path-kind checks,
 * a bounded tree walk over the commit log, staging cleanup, no-replace directory renames, and
 * creation of the log directory. Every test works in a scratch directory reached through `at`.
 * Throughout, a symlink is judged as the link itself and refused rather than followed, and a
 * missing path surfaces as an OS error with ENOENT rather than as corruption.
 */
#include "journal/journal_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/hash.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing_platform::bytes_of;
using JournalFilesTest = testing_platform::ScratchDirTest;

// Used to show that an unlimited cap causes no overflow when compared with the file size.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Returns the raw digest bytes as a string, so an expected file image can be built as digest plus
// payload.
std::string digest_text(std::string_view payload) {
  Digest d = blake3(payload);
  return std::string(d.begin(), d.end());
}

TEST_F(JournalFilesTest, ChecksummedFileHoldsDigestThenPayloadAndReadsBack) {
  ASSERT_TRUE(write_checksummed_file(at("header"), bytes_of("{\"sequence\":1}")));
  EXPECT_EQ(get(at("header")), digest_text("{\"sequence\":1}") + "{\"sequence\":1}");
  Result<std::vector<uint8_t>> payload = read_checksummed_file(at("header"));
  ASSERT_TRUE(payload) << error_text(payload);
  EXPECT_EQ(*payload, bytes_of("{\"sequence\":1}"));

  // The digest of an empty payload alone is a whole valid file whose payload reads back empty.
  put(at("empty"), digest_text(""));  // exactly 32 bytes: an empty payload
  Result<std::vector<uint8_t>> empty = read_checksummed_file(at("empty"));
  ASSERT_TRUE(empty) << error_text(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(JournalFilesTest, ChecksummedFileWithShortOrWrongDigestIsRefused) {
  const std::string good = digest_text("payload") + "payload";
  struct Case {
    const char* name;
    std::string content;
  };
  // A file shorter than the digest gets the same error as a mismatch, whether it is cut to 31
  // bytes or empty.
  const Case cases[] = {
      {"31 bytes", good.substr(0, 31)},
      {"empty file", ""},
      {"payload byte changed", digest_text("payload") + "paYload"},
      {"digest byte changed", "X" + good.substr(1)},
      {"payload cut", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    put(at("file"), c.content);
    EXPECT_EQ(error_text(read_checksummed_file(at("file"))),
              "data corruption: commit log checksum mismatch")
        << c.name;
  }
}

TEST_F(JournalFilesTest, WritingOntoAnExistingPathFailsAndKeepsIt) {
  put(at("change"), "existing");
  // The new write fails with EEXIST and leaves the existing bytes in place.
  Status r = write_checksummed_file(at("change"), bytes_of("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EEXIST);
  EXPECT_EQ(get(at("change")), "existing");
  // A link is "something there" too, and its target is never written.
  put(at("target"), "kept");
  // Writing through a link is refused, and the link's target keeps its contents.
  fs::create_symlink(at("target"), at("link"));
  EXPECT_FALSE(write_checksummed_file(at("link"), bytes_of("new")));
  EXPECT_EQ(get(at("target")), "kept");
}

TEST_F(JournalFilesTest, CappedReadAcceptsTheLimitAndRefusesOneByteMore) {
  put(at("file"), std::string(100, 'x'));
  // The limit is inclusive: a 100-byte file passes a cap of 100 and fails a cap of 99. An empty
  // file passes a cap of 0.
  EXPECT_EQ(read_file_capped(at("file"), 100).value().size(), 100u);
  EXPECT_EQ(error_text(read_file_capped(at("file"), 99)),
            "query resource limit exceeded: journal file exceeds byte limit");
  EXPECT_EQ(read_file_capped(at("file"), kMaxU64).value().size(), 100u);
  put(at("empty"), "");
  EXPECT_TRUE(read_file_capped(at("empty"), 0).value().empty());
}

TEST_F(JournalFilesTest, CappedReadRefusesLinksDirectoriesAndSpecialFiles) {
  put(at("real"), "manifest");
  fs::create_symlink(at("real"), at("link"));
  fs::create_directory(at("dir"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dir", "fifo"}) {
    // The link points at a regular file and is still refused, because the path itself is what is
    // judged. Directories and FIFOs are refused the same way.
    EXPECT_EQ(error_text(read_file_capped(at(name), 1000)),
              "data corruption: expected regular journal file: " + at(name).string())
        << name;
  }
  Result<std::vector<uint8_t>> missing = read_file_capped(at("missing"), 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

TEST_F(JournalFilesTest, EntryNamesAreExactlyTwentyDigitsWithinU64) {
  struct Case {
    std::string name;
    std::string result;  // the value, or the error text
  };
  // Only exactly twenty ASCII digits are accepted. Values above the u64 maximum get a separate
  // overflow error, while signs, spaces, other lengths, letters and the non-ASCII digit U+0661 are
  // name errors.
  const Case cases[] = {
      {"00000000000000000000", "0"},
      {"00000000000000000001", "1"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "data corruption: journal entry overflow"},
      {"99999999999999999999", "data corruption: journal entry overflow"},
      {"0000000000000000001", "data corruption: invalid journal entry name"},
      {"000000000000000000001", "data corruption: invalid journal entry name"},
      {"0000000000000000000a", "data corruption: invalid journal entry name"},
      {"+0000000000000000001", "data corruption: invalid journal entry name"},
      {" 0000000000000000001", "data corruption: invalid journal entry name"},
      {"000000000000000000\xd9\xa1", "data corruption: invalid journal entry name"},  // U+0661
      {"", "data corruption: invalid journal entry name"},
  };
  for (const Case& c : cases) {
    Result<uint64_t> r = parse_journal_entry_name(c.name);
    EXPECT_EQ(r ? std::to_string(*r) : error_text(r), c.result) << c.name;
  }
  // Formatting always zero-pads to twenty digits, and parsing the result gives back the value,
  // including 0 and the u64 maximum.
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{1234567}, kMaxU64}) {
    std::string name = format_journal_entry_name(v);
    EXPECT_EQ(name.size(), 20u);
    EXPECT_EQ(parse_journal_entry_name(name).value(), v);
  }
  EXPECT_EQ(format_journal_entry_name(1), "00000000000000000001");
}

TEST_F(JournalFilesTest, PathKindChecksJudgeThePathItself) {
  fs::create_directory(at("dir"));
  put(at("file"), "x");
  fs::create_symlink(at("dir"), at("dir_link"));
  fs::create_symlink(at("file"), at("file_link"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool real_directory;
    bool regular_file;
  };
  const Case cases[] = {{"dir", true, false},
                        {"file", false, true},
                        {"dir_link", false, false},
                        {"file_link", false, false},
                        {"fifo", false, false}};
  // Each path is put to both checks. Only a real directory passes the first and only a regular
  // file passes the second, so links pass neither, whatever they point to.
  for (const Case& c : cases) {
    Status dir = require_real_directory(at(c.name));
    Status file = require_regular_file(at(c.name));
    EXPECT_EQ(error_text(dir), c.real_directory ? "<ok>"
                                                : "data corruption: expected real journal "
                                                  "directory: " +
                                                      at(c.name).string())
        << c.name;
    EXPECT_EQ(error_text(file),
              c.regular_file
                  ? "<ok>"
                  : "data corruption: expected regular journal file: " + at(c.name).string())
        << c.name;
  }
  // A missing path reports ENOENT from either check.
  EXPECT_EQ(require_real_directory(at("missing")).error().os_code(), ENOENT);
  EXPECT_EQ(require_regular_file(at("missing")).error().os_code(), ENOENT);
}

TEST_F(JournalFilesTest, TreeWalkSumsFileLengthsAtEveryDepth) {
  fs::create_directories(at("log/00000000000000000001/undo"));
  put(at("log/checkpoint"), std::string(40, 'c'));
  put(at("log/00000000000000000001/change"), std::string(100, 'r'));
  put(at("log/00000000000000000001/undo/00000000000000000003"), std::string(4128, 'u'));
  uint64_t visited = 0;
  // 40 + 100 + 4128 = 4268 bytes.
  EXPECT_EQ(scan_commit_log_tree(at("log"), 0, visited).value(), 40u + 100 + 4128);
  // The count is checkpoint, commit directory, change, undo directory and undo file; the root
  // itself is not counted.
  EXPECT_EQ(visited, 5u);  // directories count as entries
}

TEST_F(JournalFilesTest, TreeWalkRefusesLinksDeepNestingAndTooManyEntries) {
  // Depths 0 to 4 are walked; a directory at depth 5 is refused.
  fs::create_directories(at("deep/1/2/3/4"));
  uint64_t visited = 0;
  EXPECT_TRUE(scan_commit_log_tree(at("deep"), 0, visited));
  fs::create_directory(at("deep/1/2/3/4/5"));
  visited = 0;
  EXPECT_EQ(error_text(scan_commit_log_tree(at("deep"), 0, visited)),
            "query resource limit exceeded: commit log directory nesting exceeds limit");
  visited = 0;
  // Passing 5 as the starting depth is refused as well.
  EXPECT_EQ(error_text(scan_commit_log_tree(at("deep"), 5, visited)),
            "query resource limit exceeded: commit log directory nesting exceeds limit");

  // The counter is shared with the caller: three entries fit when 262141 were seen before.
  fs::create_directories(at("log/a"));
  put(at("log/a/f"), "x");
  put(at("log/g"), "y");
  // `log` holds a, a/f and g, three entries. Starting three short of the limit ends exactly on it,
  // while starting two short goes one over.
  visited = kTreeWalkEntryLimit - 3;
  EXPECT_TRUE(scan_commit_log_tree(at("log"), 0, visited));
  EXPECT_EQ(visited, kTreeWalkEntryLimit);
  visited = kTreeWalkEntryLimit - 2;
  EXPECT_EQ(error_text(scan_commit_log_tree(at("log"), 0, visited)),
            "query resource limit exceeded: commit log entry count exceeds limit");

  // A link anywhere inside the tree is refused as a symlink.
  fs::create_symlink(at("log/g"), at("log/a/link"));
  visited = 0;
  EXPECT_EQ(error_text(scan_commit_log_tree(at("log"), 0, visited)),
            "data corruption: symlink in commit log");
  fs::create_symlink(at("log"), at("log_link"));
  visited = 0;
  // A link given as the root is refused by the real-directory check instead.
  EXPECT_EQ(error_text(scan_commit_log_tree(at("log_link"), 0, visited)),
            "data corruption: expected real journal directory: " + at("log_link").string());
}

TEST_F(JournalFilesTest, StagingCleanupRemovesOnlyWalkableStagingDirectories) {
  fs::create_directory(at("log"));
  EXPECT_TRUE(clean_journal_staging(at("log")));  // nothing there

  fs::create_directories(at("log/preparing/undo"));
  put(at("log/preparing/before"), "b");
  fs::create_directories(at("log/discarded"));
  fs::create_directories(at("log/active"));
  put(at("log/checkpoint"), "c");
  // The `preparing` and `discarded` staging directories are removed with their contents, while
  // `active` and the checkpoint stay.
  ASSERT_TRUE(clean_journal_staging(at("log")));
  EXPECT_EQ(names_in(at("log")), (std::vector<std::string>{"active", "checkpoint"}));

  // A link named `preparing` is refused and neither it nor its target goes.
  fs::create_directory(at("elsewhere"));
  put(at("elsewhere/precious"), "p");
  // The link is refused rather than followed, so neither the link nor anything in its target is
  // removed.
  fs::create_symlink(at("elsewhere"), at("log/preparing"));
  EXPECT_EQ(error_text(clean_journal_staging(at("log"))),
            "data corruption: expected real journal directory: " + at("log/preparing").string());
  EXPECT_TRUE(fs::is_symlink(at("log/preparing")));
  EXPECT_EQ(get(at("elsewhere/precious")), "p");

  // A link inside `discarded` keeps the whole directory.
  fs::remove(at("log/preparing"));
  fs::create_directory(at("log/discarded"));
  put(at("log/discarded/before"), "b");
  // The link inside `discarded` makes the cleanup fail before anything is deleted: both `before`
  // and the link's target survive.
  fs::create_symlink(at("elsewhere"), at("log/discarded/link"));
  EXPECT_EQ(error_text(clean_journal_staging(at("log"))), "data corruption: symlink in commit log");
  EXPECT_EQ(get(at("log/discarded/before")), "b");
  EXPECT_EQ(get(at("elsewhere/precious")), "p");
}

TEST_F(JournalFilesTest, JournalRenamesNeverReplaceAnEmptyDirectory) {
  fs::create_directories(at("log/preparing"));
  put(at("log/preparing/header"), "h");
  // An ordinary POSIX rename would silently replace an empty target directory, so this target
  // makes the rename fail with EEXIST.
  fs::create_directories(at("log/active"));  // empty: a plain rename would replace it
  Status r = rename_journal_directory(at("log/preparing"), at("log/active"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EEXIST);
  EXPECT_EQ(get(at("log/preparing/header")), "h");
  fs::remove(at("log/active"));
  // Once the target is gone, the rename moves the directory along with its contents.
  ASSERT_TRUE(rename_journal_directory(at("log/preparing"), at("log/active")));
  EXPECT_EQ(get(at("log/active/header")), "h");
}

TEST_F(JournalFilesTest, LogDirectoryIsCreatedOnceAndMustBeReal) {
  ASSERT_TRUE(ensure_log_directory(at("ws")));
  EXPECT_TRUE(fs::is_directory(at("ws/.zq-log")));
  // Calling it again on an existing real directory also succeeds.
  EXPECT_TRUE(ensure_log_directory(at("ws")));

  fs::create_directory(at("other"));
  fs::create_directory(at("ws2"));
  // A link at `.zq-log` is refused, even though it points at a real directory.
  fs::create_symlink(at("other"), at("ws2/.zq-log"));
  EXPECT_EQ(error_text(ensure_log_directory(at("ws2"))),
            "data corruption: expected real journal directory: " + at("ws2/.zq-log").string());
  fs::create_directory(at("ws3"));
  // A regular file at `.zq-log` is refused with the same error.
  put(at("ws3/.zq-log"), "a file");
  EXPECT_EQ(error_text(ensure_log_directory(at("ws3"))),
            "data corruption: expected real journal directory: " + at("ws3/.zq-log").string());
}

}  // namespace
}  // namespace zq
