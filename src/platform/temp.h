// Temporary files: named ones that are written and then renamed into place, unnamed ones that
// are written and then linked to a new name, and private ones that never have a name at all.
//
// A named temporary file lives in the directory of its final target, under ".tmp" followed by six
// random alphanumeric characters, or under the target's own file name followed by those (so that a
// leftover can be told to be that target's), created with O_CREAT | O_EXCL | O_NOFOLLOW (a new name
// is drawn when one is taken). Until persist() moves it into place it belongs to its object, which
// removes it when it goes. An unnamed file lives in the directory of its final target without
// a name (O_TMPFILE) until it is linked there, so a crash before the link leaves nothing behind.
// A private temporary file lives in the system's temporary directory
// without a name (O_TMPFILE, or mkstemp and an immediate unlink); the system frees it when its last
// descriptor closes, also after a crash.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace zq {

class NamedTempFile {
 public:
  // Creates a new temporary file in `dir`, open for reading and writing, with the permissions
  // `mode` (it keeps them when persisted), named `name_prefix` + ".tmp" + six random characters.
  static Result<NamedTempFile> create(const std::filesystem::path& dir,
                                      NewFileMode mode = NewFileMode::Shared,
                                      std::string_view name_prefix = {});

  NamedTempFile(NamedTempFile&& other) noexcept;
  NamedTempFile& operator=(NamedTempFile&& other) noexcept;
  NamedTempFile(const NamedTempFile&) = delete;
  NamedTempFile& operator=(const NamedTempFile&) = delete;
  // Closes the file and, unless it was persisted, removes it (best effort).
  ~NamedTempFile();

  File& file() { return file_; }
  const std::filesystem::path& path() const { return path_; }

  // Renames the file onto `target` (replacing it or failing with EEXIST, as `overwrite` says).
  // On success the file is no longer temporary; on failure it stays owned and is removed later.
  // The containing directory is not flushed here.
  Status persist(const std::filesystem::path& target, Overwrite overwrite);

 private:
  NamedTempFile(File file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}
  void discard();

  File file_;
  std::filesystem::path path_;
  bool owned_ = true;
};

// What every named temporary file's name holds before its random characters.
inline constexpr char kTempNamePrefix[] = ".tmp";
// How many bytes a named temporary file's name adds to its prefix: ".tmp" and six characters.
inline constexpr size_t kTempNameSuffixBytes = 10;
// The longest file name (one path component) the system takes, in bytes (NAME_MAX).
inline constexpr size_t kMaxFileNameBytes = 255;

// Whether `name` is one NamedTempFile::create gives with the prefix `target_name`: exactly
// `target_name`, ".tmp" and six characters of [0-9A-Za-z]. A name of this form is what a
// temporary file named after that target is called, and nothing else the library writes is.
bool is_temp_name_after(std::string_view name, std::string_view target_name);

// A new file without a name in `dir`, open for reading and writing, with the permissions `mode`,
// that link_unnamed_file can give a name there. Io with the system's error; a file system without
// unnamed files answers one that refuses_unnamed_files recognises.
Result<File> create_unnamed_file(const std::filesystem::path& dir, NewFileMode mode);

// Whether `error` says that the system cannot create or link unnamed files there (EOPNOTSUPP,
// EISDIR, EINVAL, or ENOENT/EPERM from the link when neither /proc nor the capability for
// AT_EMPTY_PATH is at hand): a caller then writes through a named temporary file instead.
bool refuses_unnamed_files(const DbError& error);

// Gives `file`, made by create_unnamed_file, the name `target` in the directory it was made in.
// Never replaces: an existing `target` (a link there too, which is not followed) fails with
// EEXIST. The directory is not flushed here. Counted by the fault seam as a rename: it is the
// step that gives the file its final name.
Status link_unnamed_file(const File& file, const std::filesystem::path& target);

// A new file without a name in the system's temporary directory
// (std::filesystem::temp_directory_path), open for reading and writing, mode 0600.
Result<File> create_private_temp();

}  // namespace zq
