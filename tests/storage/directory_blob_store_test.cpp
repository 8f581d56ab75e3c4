// The blob store's workspace setting (files under blobs/), the digest text and the pool layout.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "storage/blob_store.h"
#include "support/child_process.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing_platform::run_in_child;
using testing_platform::ScratchDirTest;

// Views the string's characters as bytes without copying; the string must outlive the span.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ASCII upper case; the cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class DirectoryBlobStoreTest : public ScratchDirTest {
 protected:
  fs::path ws() const { return at("ws"); }
  // The expected on-disk path of a payload, from its BLAKE3 digest through make_blob_path.
  fs::path path_of(std::string_view payload) const { return make_blob_path(ws(), blake3(payload)); }
  std::string hash_of(std::string_view payload) const { return format_digest_hex(blake3(payload)); }
  const std::string text40_ = std::string(40, 'q');
};

// put_blob returns the entry index; a payload already stored returns its first index, so the third
// put gets 0 again and only two entries exist.
TEST_F(DirectoryBlobStoreTest, SameBytesAreOneEntryAndOneFileNamedByTheirDigest) {
  BlobStore store = create_directory_blob_store(ws());
  EXPECT_FALSE(fs::exists(ws()));  // creating the store touches nothing
  ASSERT_EQ(store.put_blob(as_bytes(text40_)), 0u);
  ASSERT_EQ(store.put_blob(as_bytes("a second, different payload")), 1u);
  ASSERT_EQ(store.put_blob(as_bytes(text40_)), 0u);
  EXPECT_EQ(store.entry_count(), 2u);

  const std::string hex = hash_of(text40_);
  // Layout: blobs, then a subdirectory named by the first two hex digits, then the full hex text.
  EXPECT_EQ(path_of(text40_), ws() / "blobs" / hex.substr(0, 2) / hex);
  EXPECT_EQ(get(path_of(text40_)), text40_);
  // Only the blob sits in its subdirectory, with no temporary file left behind.
  EXPECT_EQ(names_in(path_of(text40_).parent_path()), std::vector<std::string>{hex});

  // A fresh store finds the file present and writes nothing, but still appends its entry.
  BlobStore fresh = create_directory_blob_store(ws());
  ScopedFaultInjection faults;
  ASSERT_EQ(fresh.put_blob(as_bytes(text40_)), 0u);
  // The existing file is reused without any write.
  EXPECT_EQ(faults.count(FaultOp::Write), 0u);
  // The fresh store's list starts empty, so this payload becomes its entry 0 and its only one.
  EXPECT_EQ(fresh.entry_count(), 1u);
}

TEST_F(DirectoryBlobStoreTest, EmptyPayloadIsAnEmptyFileNamedByTheDigestOfNoInput) {
  BlobStore store = create_directory_blob_store(ws());
  // An empty span is a valid payload and gets entry 0 like any first put.
  ASSERT_EQ(store.put_blob({}), 0u);
  const fs::path path =
      ws() / "blobs" / "af" / "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DirectoryBlobStoreTest, TornFileIsRewrittenWhole) {
  fs::create_directories(path_of(text40_).parent_path());
  put(path_of(text40_), text40_.substr(0, 17));  // a file cut short by an earlier crash
  BlobStore store = create_directory_blob_store(ws());
  // A file with the blob's name but only 17 of its 40 bytes is not taken as present; the put
  // replaces it with the full payload.
  ASSERT_EQ(store.put_blob(as_bytes(text40_)), 0u);
  EXPECT_EQ(get(path_of(text40_)), text40_);
  // Loading by the digest checks the file's contents against it, so this passes only if the
  // rewrite is whole.
  auto loaded = load_directory_blob_store(ws(), std::vector<std::string>{hash_of(text40_)});
  EXPECT_TRUE(loaded) << error_text(loaded);
}

TEST_F(DirectoryBlobStoreTest, CrashBeforeTheRenameLeavesNoFileUnderTheBlobName) {
  // The crash runs in a child process so the test outlives it; the child dies at its first rename.
  const int status = run_in_child([&] {
    BlobStore store = create_directory_blob_store(ws());
    ScopedFaultInjection faults;
    faults.crash_nth(FaultOp::Rename, 1, CrashTiming::Before);
    (void)store.put_blob(as_bytes(text40_));
    return 1;  // not reached
  });
  // kCrashExitCode shows the injected crash, not an ordinary return, ended the child.
  ASSERT_EQ(status, kCrashExitCode);
  EXPECT_FALSE(fs::exists(path_of(text40_)));  // only the temporary name was written
  BlobStore store = create_directory_blob_store(ws());
  // A new store finds no blob file and writes the payload in full.
  ASSERT_EQ(store.put_blob(as_bytes(text40_)), 0u);
  EXPECT_EQ(get(path_of(text40_)), text40_);
}

TEST_F(DirectoryBlobStoreTest, FailedWriteAddsNoEntryAndLeavesNoFile) {
  BlobStore store = create_directory_blob_store(ws());
  {
    ScopedFaultInjection faults;
    // The first write fails with ENOSPC, and the put's error carries that OS code back.
    faults.fail_nth(FaultOp::Write, 1, ENOSPC);
    auto failed = store.put_blob(as_bytes(text40_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_code(), ENOSPC);
  }
  // A failed put adds no entry, so the retry below still gets index 0.
  EXPECT_EQ(store.entry_count(), 0u);
  EXPECT_TRUE(names_in(path_of(text40_).parent_path()).empty());  // temporary file removed
  ASSERT_EQ(store.put_blob(as_bytes(text40_)), 0u);
}

TEST_F(DirectoryBlobStoreTest, FlushedPutFlushesTheFileAndEveryDirectoryItMade) {
  BlobStore store = create_directory_blob_store(ws());
  ScopedFaultInjection faults;
  ASSERT_TRUE(store.put_blob(as_bytes(text40_), Durability::Flushed));
  // The file, its subdirectory, `blobs` (new subdirectory) and the workspace (new `blobs`).
  EXPECT_EQ(faults.count(FaultOp::Fsync), 4u);
  faults.reset_counts();
  ASSERT_TRUE(store.put_blob(as_bytes("unflushed payload, seventeen+")));
  EXPECT_EQ(faults.count(FaultOp::Fsync), 0u);

  // A file already present (perhaps written unflushed earlier) is flushed with its directory.
  BlobStore fresh = create_directory_blob_store(ws());
  faults.reset_counts();
  ASSERT_TRUE(fresh.put_blob(as_bytes("unflushed payload, seventeen+"), Durability::Flushed));
  EXPECT_EQ(faults.count(FaultOp::Fsync), 2u);
  EXPECT_EQ(faults.count(FaultOp::Write), 0u);
}

TEST_F(DirectoryBlobStoreTest, LinksInsideTheBlobTreeAreRefused) {
  // A link at the blob file's own path: refused, its target untouched.
  fs::create_directories(path_of(text40_).parent_path());
  put(at("target"), "outside");
  fs::create_symlink(at("target"), path_of(text40_));
  BlobStore store = create_directory_blob_store(ws());
  // ELOOP: the put fails instead of writing through the link.
  EXPECT_EQ(store.put_blob(as_bytes(text40_)).error().os_code(), ELOOP);
  EXPECT_EQ(get(at("target")), "outside");
  EXPECT_EQ(
      load_directory_blob_store(ws(), std::vector<std::string>{hash_of(text40_)}).error().os_code(),
      ELOOP);
  EXPECT_EQ(store.entry_count(), 0u);

  // A link for `blobs` itself (to a real directory): refused on put and on load.
  fs::remove_all(ws() / "blobs");
  fs::create_directory(at("real_blobs"));
  fs::create_directory_symlink(at("real_blobs"), ws() / "blobs");
  // A blobs that is a link gives ENOTDIR, and nothing lands in the directory it points at.
  EXPECT_EQ(store.put_blob(as_bytes(text40_)).error().os_code(), ENOTDIR);
  EXPECT_TRUE(names_in(at("real_blobs")).empty());
  EXPECT_EQ(
      load_directory_blob_store(ws(), std::vector<std::string>{hash_of(text40_)}).error().os_code(),
      ENOTDIR);
}

TEST_F(DirectoryBlobStoreTest, LoadKeepsCatalogOrderAndChecksEveryFile) {
  const std::vector<std::string> payloads = {text40_, "second payload of some length", ""};
  std::vector<std::string> hashes;
  {
    BlobStore store = create_directory_blob_store(ws());
    for (const auto& p : payloads) ASSERT_TRUE(store.put_blob(as_bytes(p)));
  }
  // Listed in another order, and one digest in upper case (its file is the lower-case name).
  hashes = {hash_of(payloads[2]), upper(hash_of(payloads[0])), hash_of(payloads[1])};
  auto loaded = load_directory_blob_store(ws(), hashes);
  ASSERT_TRUE(loaded) << error_text(loaded);
  ASSERT_EQ(loaded->entry_count(), 3u);
  EXPECT_EQ(loaded->entry_digest(1), blake3(payloads[0]));
  // payloads[1] is listed third, so its put returns 2; the new payload takes the next index, 3.
  EXPECT_EQ(loaded->put_blob(as_bytes(payloads[1])), 2u);
  EXPECT_EQ(loaded->put_blob(as_bytes("new")), 3u);

  struct Case {
    const char* name;
    std::vector<std::string> hashes;
    std::string message;
  };
  // A repeat is caught even across letter case, and the message quotes the later listing's text as
  // given.
  const std::vector<Case> cases = {
      {"repeat",
       {hash_of(payloads[0]), hash_of(payloads[1]), hash_of(payloads[0])},
       "data corruption: CAS blob " + hash_of(payloads[0]) + " is listed twice"},
      {"repeat in other case",
       {hash_of(payloads[0]), upper(hash_of(payloads[0]))},
       "data corruption: CAS blob " + upper(hash_of(payloads[0])) + " is listed twice"},
      {"short text", {hash_of(payloads[0]).substr(1)}, "data corruption: bad CAS hash length: 63"},
      {"missing file",
       {hash_of("never stored")},
       "i/o error: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(load_directory_blob_store(ws(), c.hashes)), c.message) << c.name;
  }

  // One changed byte fails the load, naming the digest text as listed.
  std::string changed = text40_;
  // One changed byte keeps the length at 40 but breaks the digest.
  changed[7] = 'x';
  put(path_of(text40_), changed);
  // The error quotes hashes[1] as listed, in upper case, not the lower-case file name.
  EXPECT_EQ(error_text(load_directory_blob_store(ws(), hashes)),
            "data corruption: CAS blob " + hashes[1] + " failed integrity check");
}

TEST(DigestText, ParsesEitherCaseAndFormatsLowerCase) {
  // Formatting matches to_hex of the digest; parsing the upper-case form gives the same digest
  // back.
  const std::string lower = format_digest_hex(blake3(std::string_view("x")));
  EXPECT_EQ(lower, to_hex(blake3(std::string_view("x"))));
  EXPECT_EQ(parse_digest_hex(upper(lower)), blake3(std::string_view("x")));

  struct Case {
    std::string text;
    std::string message;
  };
  // Texts of 63 and 65 characters fail on length; the two 64-character texts holding a g or a
  // space fail as non-hex.
  const std::vector<Case> cases = {
      {lower.substr(0, 63), "data corruption: bad CAS hash length: 63"},
      {lower + "0", "data corruption: bad CAS hash length: 65"},
      {"g" + lower.substr(1), "data corruption: non-hex CAS digest"},
      {lower.substr(0, 62) + " 1", "data corruption: non-hex CAS digest"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(parse_digest_hex(c.text)), c.message) << c.text;
  // The bytes of "y" do not hash to the digest of "x", so verification fails and names the digest
  // text.
  EXPECT_EQ(error_text(verify_blob_digest(as_bytes("y"), lower)),
            "data corruption: CAS blob " + lower + " failed integrity check");
  // Verification takes the digest text in either case.
  EXPECT_TRUE(verify_blob_digest(as_bytes("x"), upper(lower)));
}

TEST(BlobPoolLayout, PayloadsBackToBackWithOneDirectoryRowEach) {
  BlobStore store = create_memory_blob_store();
  ASSERT_TRUE(store.put_blob(as_bytes("aaaaa")));
  ASSERT_TRUE(store.put_blob({}));
  ASSERT_TRUE(store.put_blob(as_bytes("bbbbbbb")));
  const BlobPool pool = build_blob_pool(store);
  // Each directory row is (offset, length) into the pool bytes; the empty blob has length 0 at
  // offset 5, and the next blob starts at 5 as well.
  EXPECT_EQ(pool.directory, (std::vector<BlobExtent>{{0, 5}, {5, 0}, {5, 7}}));
  // The bytes are the payloads joined in entry order, with nothing between them.
  EXPECT_EQ(std::string(pool.bytes.begin(), pool.bytes.end()), "aaaaabbbbbbb");
}

}  // namespace
}  // namespace zq
