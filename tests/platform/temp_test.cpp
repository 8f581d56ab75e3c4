/*
 * Tests named and private temporary files inside a scratch directory. A named temp gets a hidden
 * ten-character name in the given directory and is removed when dropped, unless it is persisted
 * under a target name. Persisting with Refuse over an existing target fails with EEXIST. A private
 * temp is created in TMPDIR, which a fixture points at the scratch directory and restores
 * afterwards, and it leaves no directory entry.
 */
#include "platform/temp.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;
using TempTest = testing_platform::ScratchDirTest;

TEST_F(TempTest, NamedTempIsRemovedUnlessPersisted) {
  {
    Result<NamedTempFile> temp = NamedTempFile::create(dir_);
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->path().parent_path(), dir_);
    std::string name = temp->path().filename().string();
    // The name is ".tmp" followed by six characters, which are checked below to be letters and
    // digits only.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_TRUE(fs::is_regular_file(temp->path()));
  }
  // Leaving the scope drops the temp, and its file must go with it.
  EXPECT_TRUE(names_in(dir_).empty());

  {
    Result<NamedTempFile> temp = NamedTempFile::create(dir_);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(temp->file().write_at(0, bytes_of("payload")));
    ASSERT_TRUE(temp->persist(at("target"), Overwrite::Refuse));
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"target"});
  EXPECT_EQ(get(at("target")), "payload");

  {
    Result<NamedTempFile> temp = NamedTempFile::create(dir_);
    ASSERT_TRUE(temp);
    Result<void> refused = temp->persist(at("target"), Overwrite::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code(), EEXIST);
  }
  // The refused persist left the earlier target as it was and removed its own temp file, so only
  // target remains.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"target"});
  EXPECT_EQ(get(at("target")), "payload");
}

TEST_F(TempTest, NamedTempInAMissingDirectoryFails) {
  Result<NamedTempFile> temp = NamedTempFile::create(at("missing"));
  ASSERT_FALSE(temp);
  EXPECT_TRUE(is_not_found(temp.error()));
}

// Points the system's temporary directory at the scratch directory for one test.
class PrivateTempTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Records whether TMPDIR was set at all, so TearDown can unset it rather than set it to an
    // empty string.
    const char* old = ::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    had_tmpdir_ = old != nullptr;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ScratchDirTest::TearDown();
  }
  std::string saved_;
  bool had_tmpdir_ = false;
};

TEST_F(PrivateTempTest, PrivateTempLeavesNoNameBehind) {
  Result<File> file = create_private_temp();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_at(0, bytes_of("image bytes")));
  std::vector<uint8_t> back(11);
  ASSERT_TRUE(file->read_exact_at(0, back));
  EXPECT_EQ(back, bytes_of("image bytes"));

  struct stat st;
  ASSERT_EQ(::fstat(file->descriptor(), &st), 0);
  // A link count of zero shows the file has no name in any directory, and mode 0600 limits it to
  // its owner.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(PrivateTempTest, PrivateTempInAMissingTempDirectoryFails) {
  ::setenv("TMPDIR", at("missing").c_str(), 1);
  Result<File> file = create_private_temp();
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace zq
