// Paths and directories: link-aware metadata, directory creation, listing and flushing,
// renames and removals.
//
// Nothing here follows a symbolic link inside the trees it works on: metadata is read with
// lstat, directories are entered with O_NOFOLLOW, removal unlinks a link itself and never its
// target, and directory creation refuses a link anywhere below the root it is given. The
// exceptions are named: path_exists and canonical_path follow links by design, and so do
// flush_directory and the creation of a root itself, which take the caller's own paths (a
// workspace may be reached through a link of the user's).
//
// Every operating-system failure is Io (DbError::io_os(errno)); a caller that must tell "not
// found" apart uses is_not_found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace zq {

// What a path names, judged on the path itself (links not followed).
enum class PathKind : uint8_t { Missing, File, Directory, Symlink, Other };

// Whether a rename may replace an existing target.
enum class Overwrite : uint8_t { Replace, Refuse };

struct PathInfo {
  PathKind kind = PathKind::Missing;
  uint64_t size = 0;  // the length of a regular file; 0 for every other kind
};

// lstat of the path. A missing entry (ENOENT, or ENOTDIR for a component that is no directory)
// is PathKind::Missing, not an error; Other is a FIFO, socket or device.
Result<PathInfo> read_path_info(const std::filesystem::path& path);

// What lstat says about an entry's identity and its last change: equal stamps mean that, as far
// as the file system records it, nothing was added to, removed from or renamed within a
// directory in between (its link count counts its subdirectories; its change times move with
// every entry operation, at the file system's timestamp granularity).
struct PathStamp {
  PathKind kind = PathKind::Missing;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  int64_t changed_seconds = 0;
  int64_t changed_nanoseconds = 0;
  bool operator==(const PathStamp&) const = default;
  // Whether both stamps are of one file (the same device and inode), whatever its times.
  bool same_file(const PathStamp& other) const {
    return kind == other.kind && device == other.device && inode == other.inode;
  }
};

// lstat of the path as a stamp; a missing entry is PathKind::Missing with zeros, not an error.
Result<PathStamp> read_path_stamp(const std::filesystem::path& path);

// Whether the path's metadata can be read following links; any failure counts as absence.
bool path_exists(const std::filesystem::path& path);

// Whether `error` is an Io error for ENOENT.
bool is_not_found(const DbError& error);

// The directory part of a path, "." when it has none.
std::filesystem::path parent_directory(const std::filesystem::path& path);

// The canonical absolute form of an existing path, links resolved (realpath).
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Creates one directory; its parent must exist. EEXIST when anything is at the path.
Status create_directory(const std::filesystem::path& path);

// Creates `dir` and every missing directory between `root` and it. `root` itself is created
// with its missing parents as an ordinary path; below it every component must be a real
// directory or missing: a link or a file there fails with ENOTDIR.
// REQUIRES: `dir` is `root` or lies below it (lexically, without "..").
Status create_directories(const std::filesystem::path& dir, const std::filesystem::path& root);

// Lists the names in a directory (without "." and ".."), sorted bytewise. The directory itself
// must be a real directory: a link there fails with ENOTDIR.
Result<std::vector<std::string>> list_directory(const std::filesystem::path& path);

// One name in a directory and what it names, judged on the entry itself (links not followed).
struct DirectoryEntry {
  std::string name;
  PathKind kind = PathKind::Missing;
};

// list_directory with each entry's kind, taken from the listing where the file system records
// it and from lstat where it does not (no call per entry on most file systems). The kind is what
// the entry was when listed: a caller that acts on it must still refuse what it finds changed.
Result<std::vector<DirectoryEntry>> list_directory_entries(const std::filesystem::path& path);

// Removes a file, or a link itself; a directory fails with EISDIR.
Status remove_file(const std::filesystem::path& path);

// Removes whatever is at the path: a directory with everything below it, or a single entry.
// Links are unlinked, never entered. The files of many directories are unlinked together through
// the thread's submission ring. A missing path is ENOENT. A failure part-way leaves what was not
// yet removed.
Status remove_tree(const std::filesystem::path& path);

// Renames, replacing an existing target (a file, or an empty directory when the source is one).
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames only if nothing exists at the target; otherwise EEXIST (renameat2 RENAME_NOREPLACE).
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps the files two names of one directory stand for, in one step (renameat2
// RENAME_EXCHANGE): every reader of either name finds one whole file, the old or the new, and
// `from` keeps the file `to` stood for. Where the file system cannot swap names (EINVAL) or
// nothing stands at `to` (ENOENT), `from` is renamed over `to` instead. Unlike a rename that
// replaces a file, a swap does not make some file systems (ext4) start writing the new file's
// data out at once. One fault point of the Rename class.
Status exchange_or_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// rename_replacing or rename_no_replace, as `overwrite` says.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to,
                   Overwrite overwrite);

// Flushes a directory's entries to stable storage (the step that makes a create, rename or
// unlink inside it durable).
Status flush_directory(const std::filesystem::path& path);

// An open directory, for a step that flushes the same directory more than once, or again after
// renaming it, without opening it each time. Like flush_directory it follows links: it takes the
// caller's own paths.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  static Result<Directory> open(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // flush_directory of this directory, which `path` names now (the name it was opened by, or
  // the one a rename gave it since).
  Status flush(const std::filesystem::path& path) const;

 private:
  explicit Directory(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zq
