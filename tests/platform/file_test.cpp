/*
 * Tests File, a wrapper around one descriptor: its open and create functions, positioned reads and
 * writes, length changes, read_up_to and moves. all_openers lists the openers that take a path, so
 * a test can run every one of them over the same cases. Paths and contents go through
 * ScratchDirTest's at, put and get helpers.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;
using FileTest = testing_platform::ScratchDirTest;

using Opener = std::function<Result<File>(const fs::path&)>;

// Built once and returned by reference; a test that adds an opener copies the list first.
const std::vector<std::pair<const char*, Opener>>& all_openers() {
  static const std::vector<std::pair<const char*, Opener>> openers = {
      {"open_read", File::open_read},
      {"open_read_write", File::open_read_write},
      {"open_or_create", File::open_or_create},
      {"create_truncate", File::create_truncate},
  };
  return openers;
}

TEST_F(FileTest, EveryOpenRefusesLinksDirectoriesAndFifos) {
  put(at("target"), "secret");
  fs::create_symlink(at("target"), at("link"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  fs::create_directory(at("dir"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    int os_error;
  };
  const Case cases[] = {{"link", ELOOP}, {"dangling", ELOOP}, {"dir", EISDIR}, {"fifo", EINVAL}};
  // Runs every opener over every case, so any opener added to all_openers is held to the same
  // refusals.
  for (const auto& [opener_name, open] : all_openers()) {
    for (const Case& c : cases) {
      Result<File> r = open(at(c.name));
      ASSERT_FALSE(r) << opener_name << " " << c.name;
      EXPECT_TRUE(r.error().is(ErrorKind::Io));
      EXPECT_EQ(r.error().os_code(), c.os_error) << opener_name << " " << c.name;
    }
  }
  // An exclusive create refuses every existing entry, whatever it is.
  for (const Case& c : cases) {
    Result<File> r = File::create_exclusive(at(c.name));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().os_code(), EEXIST) << c.name;
  }
  // Nothing was created through the dangling link, and the link's target kept its bytes.
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_EQ(get(at("target")), "secret");
}

// Every open hands back a blocking descriptor with the access it asked for.
TEST_F(FileTest, OpenedDescriptorsAreBlocking) {
  put(at("existing"), "x");
  // Copied so that create_exclusive, which needs a missing path, joins only this test's list.
  auto openers = all_openers();
  openers.emplace_back("create_exclusive", File::create_exclusive);
  for (const auto& [opener_name, open] : openers) {
    const bool creates = std::string(opener_name) == "create_exclusive";
    Result<File> r = open(at(creates ? "new" : "existing"));
    ASSERT_TRUE(r) << opener_name;
    const int status = ::fcntl(r->descriptor(), F_GETFL);
    ASSERT_GE(status, 0) << opener_name;
    EXPECT_EQ(status & O_NONBLOCK, 0) << opener_name;
    // Only open_read asks for read-only access; each other opener, create_exclusive included, must
    // give read-write.
    EXPECT_EQ(status & O_ACCMODE, std::string(opener_name) == "open_read" ? O_RDONLY : O_RDWR)
        << opener_name;
  }
}

TEST_F(FileTest, CreateModesTreatAnExistingFileDifferently) {
  put(at("f"), "old bytes");
  Result<File> exclusive = File::create_exclusive(at("f"));
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().os_code(), EEXIST);
  EXPECT_EQ(get(at("f")), "old bytes");

  ASSERT_TRUE(File::open_or_create(at("f")));
  EXPECT_EQ(get(at("f")), "old bytes");
  ASSERT_TRUE(File::create_truncate(at("f")));
  EXPECT_EQ(get(at("f")), "");

  Result<File> missing = File::open_read(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_error(missing.error()), "i/o error: No such file or directory (os error 2)");
  ASSERT_TRUE(File::open_or_create(at("created")));
  EXPECT_TRUE(fs::is_regular_file(at("created")));
}

TEST_F(FileTest, PositionedWritesAndReadsAroundTheEnd) {
  Result<File> f = File::create_exclusive(at("f"));
  ASSERT_TRUE(f);
  // Writing at offset 4 of an empty file fills the gap with zero bytes, giving a size of 4 + 6 =
  // 10.
  ASSERT_TRUE(f->write_at(4, bytes_of("abcdef")));
  EXPECT_EQ(*f->size(), 10u);
  EXPECT_EQ(get(at("f")), std::string("\0\0\0\0abcdef", 10));

  std::vector<uint8_t> buf(8, 0xEE);
  Result<size_t> n = f->read_at(6, buf);  // 4 bytes remain past offset 6
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "cdef");
  // At or beyond the end, read_at returns 0 rather than an error.
  EXPECT_EQ(*f->read_at(10, buf), 0u);
  EXPECT_EQ(*f->read_at(1000, buf), 0u);

  // buf holds 8 bytes but only 4 remain past offset 6, so this exact read fails while the
  // four-byte one below succeeds.
  Status exact = f->read_exact_at(6, buf);
  ASSERT_FALSE(exact);
  EXPECT_EQ(format_error(exact.error()), "i/o error: failed to fill whole buffer");
  std::vector<uint8_t> four(4);
  ASSERT_TRUE(f->read_exact_at(6, four));
  EXPECT_EQ(four, bytes_of("cdef"));
}

TEST_F(FileTest, SetLengthCutsAndExtendsWithZeros) {
  Result<File> f = File::create_exclusive(at("f"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_at(0, bytes_of("0123456789")));
  ASSERT_TRUE(f->set_length(3));
  EXPECT_EQ(get(at("f")), "012");
  ASSERT_TRUE(f->set_length(5));
  EXPECT_EQ(get(at("f")), std::string("012\0\0", 5));
  ASSERT_TRUE(f->flush());
}

TEST_F(FileTest, ReadUpToStopsAtTheCapOrTheEnd) {
  std::string content(200000, 'x');  // more than one internal read step
  content[199999] = 'y';
  put(at("f"), content);
  put(at("empty"), "");
  Result<File> f = File::open_read(at("f"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->read_up_to()->size(), 200000u);
  // A second call returns the whole file again, ending in 'y', so read_up_to starts at offset 0
  // each time rather than continuing from the previous read.
  EXPECT_EQ(f->read_up_to()->back(), 'y');
  EXPECT_EQ(f->read_up_to(10)->size(), 10u);
  // A cap above the length returns the whole file without an error.
  EXPECT_EQ(f->read_up_to(200001)->size(), 200000u);
  EXPECT_TRUE(File::open_read(at("empty"))->read_up_to()->empty());
}

// Against the whole content read by the standard library and cut at the cap: lengths around
// the one-byte end probe and the internal step, caps below, at and above each length, and a
// file longer than the length it reports (as files under /proc are).
TEST_F(FileTest, ReadUpToMatchesAWholeReadCutAtTheCap) {
  for (uint64_t length : {0u, 1u, 2u, 215u, 4096u, 65535u, 65536u, 65537u, 131073u}) {
    std::string content(length, '\0');
    // Letters cycle with a stride of 7, so a byte taken from a wrong offset differs from the
    // expected one.
    for (uint64_t i = 0; i < length; ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
    put(at("f"), content);
    Result<File> f = File::open_read(at("f"));
    ASSERT_TRUE(f);
    for (uint64_t cap : {uint64_t{0}, uint64_t{1}, length == 0 ? 0 : length - 1, length,
                         length + 1, length + 65536, ~uint64_t{0}}) {
      Result<std::vector<uint8_t>> read = f->read_up_to(cap);
      ASSERT_TRUE(read) << length << " " << cap;
      // The expected bytes are the first min(cap, length): with length 215 and cap 216, all 215 of
      // them.
      const std::string expected = content.substr(0, std::min<uint64_t>(cap, length));
      EXPECT_EQ(std::string(read->begin(), read->end()), expected) << length << " " << cap;
    }
  }
  const std::string cmdline = get("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  Result<File> proc = File::open_read("/proc/self/cmdline");
  ASSERT_TRUE(proc);
  Result<std::vector<uint8_t>> read = proc->read_up_to();
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), cmdline);
}

TEST_F(FileTest, MovedFromFileIsClosedAndTheDescriptorMovesWithIt) {
  Result<File> f = File::create_exclusive(at("f"));
  ASSERT_TRUE(f);
  File moved = std::move(*f);
  // The moved-from File reports closed, and the write through the moved one lands in the same
  // file.
  EXPECT_FALSE(f->is_open());
  ASSERT_TRUE(moved.write_at(0, bytes_of("x")));
  moved.close();
  EXPECT_FALSE(moved.is_open());
  EXPECT_EQ(get(at("f")), "x");
}

}  // namespace
}  // namespace zq
