// Files created for secrets or encrypted data are readable and writable by their owner only,
// whichever way they are created; an existing file keeps the permissions it has.
#include <sys/stat.h>

#include <functional>

#include "platform/durable.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/temp.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;
using NewFileModeTest = testing_platform::ScratchDirTest;

// lstat judges a link by its own mode, and the 0777 mask keeps only the permission bits, dropping
// the file-type bits.
unsigned permissions(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(NewFileModeTest, OwnerOnlyCreationsAreMode0600AndExistingFilesKeepTheirs) {
  struct Case {
    const char* name;
    std::function<Status(const fs::path&)> create;
  };
  // Each lambda drops the object it created, so the file is closed before its mode is read. The
  // temp-file case checks that the mode survives persisting under the final name.
  const Case cases[] = {
      {"open_or_create_with_mode",
       [](const fs::path& p) -> Status {
         ZQ_TRY(File::open_or_create_with_mode(p, NewFileMode::OwnerOnly));
         return ok();
       }},
      {"lock file",
       [](const fs::path& p) -> Status {
         ZQ_TRY(FileLock::open(p, NewFileMode::OwnerOnly));
         return ok();
       }},
      {"named temp file persisted",
       [](const fs::path& p) -> Status {
         ZQ_ASSIGN_OR_RETURN(NamedTempFile temp,
                             NamedTempFile::create(p.parent_path(), NewFileMode::OwnerOnly));
         return temp.persist(p, Overwrite::Refuse);
       }},
      {"atomic write",
       [](const fs::path& p) -> Status {
         return write_file_atomically(p, bytes_of("x"), Overwrite::Replace, Durability::Flushed,
                                      NewFileMode::OwnerOnly);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each name is new in the scratch directory, so every case really creates its file.
    const fs::path fresh = at(std::string(c.name) + " new");
    ASSERT_TRUE(c.create(fresh));
    EXPECT_EQ(permissions(fresh), 0600u);
  }
  // Opening an existing file does not change its permissions.
  put(at("shared"), "x");
  // The file starts at 0644. Opening it with OwnerOnly through both File and FileLock must leave
  // that mode alone, because OwnerOnly only applies when a file is created.
  ASSERT_EQ(::chmod(at("shared").c_str(), 0644), 0);
  ASSERT_TRUE(File::open_or_create_with_mode(at("shared"), NewFileMode::OwnerOnly));
  ASSERT_TRUE(FileLock::open(at("shared"), NewFileMode::OwnerOnly));
  EXPECT_EQ(permissions(at("shared")), 0644u);
}

}  // namespace
}  // namespace zq
