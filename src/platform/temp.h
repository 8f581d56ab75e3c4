// Temporary files: named ones that are written and then renamed into place, and private ones
// that never have a name at all.
//
// A named temporary file lives in the directory of its final target, under ".tmp" followed by six
// random alphanumeric characters, or under the target's own file name followed by those (so that a
// leftover can be told to be that target's), created with O_CREAT | O_EXCL | O_NOFOLLOW (a new name
// is drawn when one is taken). Until persist() moves it into place it belongs to its object, which
// removes it when it goes. A private temporary file lives in the system's temporary directory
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

// Whether `name` is one NamedTempFile::create gives with the prefix `target_name`: exactly
// `target_name`, ".tmp" and six characters of [0-9A-Za-z]. A name of this form is what a
// temporary file named after that target is called, and nothing else the library writes is.
bool is_temp_name_after(std::string_view name, std::string_view target_name);

// A new file without a name in the system's temporary directory
// (std::filesystem::temp_directory_path), open for reading and writing, mode 0600.
Result<File> create_private_temp();

}  // namespace zq
