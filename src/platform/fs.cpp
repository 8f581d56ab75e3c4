#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/fault.h"
#include "platform/os_call.h"
#include "platform/ring.h"
#include "platform/seam.h"

namespace zq {

namespace fs = std::filesystem;
using platform_detail::fail_errno;
using platform_detail::retry_on_eintr;
using platform_detail::UniqueFd;

namespace {

constexpr mode_t kNewDirectoryMode = 0777;  // narrowed by the process umask
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The kind of a listed entry from its d_type; Missing where the listing does not say (DT_UNKNOWN).
PathKind kind_of_listed(unsigned char type) {
  switch (type) {
    case DT_REG:
      return PathKind::File;
    case DT_DIR:
      return PathKind::Directory;
    case DT_LNK:
      return PathKind::Symlink;
    case DT_UNKNOWN:
      return PathKind::Missing;
    default:
      return PathKind::Other;
  }
}

// The kind of the entry `name` in the directory open at `dir_fd`, by lstat; Missing when gone.
Result<PathKind> kind_by_stat(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return PathKind::Missing;
    return fail_errno();
  }
  if (S_ISLNK(st.st_mode)) return PathKind::Symlink;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

// Calls `visit(entry, dir_fd)` for each entry of the directory `own` but "." and "..", reading
// from its current position; takes ownership of the descriptor. The first failure of `visit`
// ends the listing.
template <typename Visit>
Status for_each_listed(UniqueFd own, Visit visit) {
  DIR* raw = ::fdopendir(own.get());
  if (raw == nullptr) return fail_errno();
  own.release();  // the stream owns it now
  std::unique_ptr<DIR, DirCloser> dir(raw);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(raw);
    if (entry == nullptr) {
      if (errno != 0) return fail_errno();
      return ok();
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    ZQ_TRY(visit(*entry, ::dirfd(raw)));
  }
}

// The sorted names in the directory `own` (without "." and ".."), reading from its current
// position; takes ownership of the descriptor.
Result<std::vector<std::string>> list_owned_directory(UniqueFd own) {
  std::vector<std::string> names;
  ZQ_TRY(for_each_listed(std::move(own), [&](const dirent& entry, int) -> Status {
    names.emplace_back(entry.d_name);
    return ok();
  }));
  std::sort(names.begin(), names.end());
  return names;
}

// The same with each entry's kind; an entry whose kind the listing leaves open is lstat-ed, and
// one that is gone by then is left out.
Result<std::vector<DirectoryEntry>> list_owned_entries(UniqueFd own) {
  std::vector<DirectoryEntry> entries;
  ZQ_TRY(for_each_listed(std::move(own), [&](const dirent& entry, int dir_fd) -> Status {
    PathKind kind = kind_of_listed(entry.d_type);
    if (kind == PathKind::Missing) {
      ZQ_ASSIGN_OR_RETURN(kind, kind_by_stat(dir_fd, entry.d_name));
      if (kind == PathKind::Missing) return ok();
    }
    entries.push_back(DirectoryEntry{entry.d_name, kind});
    return ok();
  }));
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& x, const DirectoryEntry& y) { return x.name < y.name; });
  return entries;
}

// The entries of the directory open at `fd`, from its start; the descriptor stays open and
// owned by the caller.
Result<std::vector<DirectoryEntry>> list_open_entries(int fd) {
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return fail_errno();
  // The duplicate shares its position with earlier readers of `fd`.
  if (::lseek(own.get(), 0, SEEK_SET) != 0) return fail_errno();
  return list_owned_entries(std::move(own));
}

// The outcome of an unlink the ring did not report on.
constexpr int kNotReported = -1;

// The most directories a removal holds open at once on one level of the tree.
constexpr size_t kDirectoriesOpenTogether = 64;

// A directory being emptied: its descriptor (owned elsewhere), what it held when listed, and
// the outcome of unlinking each entry (0 or an errno; kNotReported where the ring did not say).
struct Emptying {
  int fd = -1;
  std::vector<DirectoryEntry> entries;
  std::vector<int> outcome;
};

// Unlinks the entries of `dirs` that were listed as no directory, from every directory together
// through the thread's ring, one directory after another in turn (a directory changes one entry
// at a time, different directories side by side).
void unlink_listed_files(std::vector<Emptying>& dirs) {
  std::vector<std::pair<size_t, size_t>> files;  // (directory, entry), directory by directory
  std::vector<size_t> runs;
  for (size_t d = 0; d < dirs.size(); ++d) {
    size_t run = 0;
    for (size_t i = 0; i < dirs[d].entries.size(); ++i) {
      if (dirs[d].entries[i].kind == PathKind::Directory) continue;
      files.emplace_back(d, i);
      ++run;
    }
    runs.push_back(run);
  }
  if (files.size() <= 1) return;
  const std::vector<size_t> order = platform_detail::interleave_runs(runs);
  platform_detail::run_on_ring(
      order.size(),
      [&](io_uring_sqe* sqe, size_t k) {
        const auto [d, i] = files[order[k]];
        io_uring_prep_unlinkat(sqe, dirs[d].fd, dirs[d].entries[i].name.c_str(), 0);
      },
      [&](size_t k, int result) {
        const auto [d, i] = files[order[k]];
        dirs[d].outcome[i] = result < 0 ? -result : 0;
        return true;
      });
}

// Finishes the unlink of the entry `i` of `dir` listed as no directory: where the ring did not
// unlink it, the plain call does. True when the entry turned out to be a directory (to be
// emptied and removed as one), false when it is gone.
Result<bool> finish_unlink(const Emptying& dir, size_t i) {
  const char* name = dir.entries[i].name.c_str();
  int error = dir.outcome[i];
  // EINVAL from the ring: a kernel that cannot unlink through it.
  if (error == kNotReported || error == EINVAL) {
    error = ::unlinkat(dir.fd, name, 0) == 0 ? 0 : errno;
  }
  if (error == 0 || error == ENOENT) return false;
  if (error != EISDIR && error != EPERM) return fail(DbError::io_os(error));
  ZQ_ASSIGN_OR_RETURN(PathKind kind, kind_by_stat(dir.fd, name));
  if (kind == PathKind::Missing) return false;  // already gone
  if (kind != PathKind::Directory) return fail(DbError::io_os(error));
  return true;
}

// One subdirectory to remove: the descriptor of the directory holding it, and its name there.
struct Subdirectory {
  int parent_fd = -1;
  const char* name = nullptr;
};

Status remove_directories(const std::vector<Subdirectory>& subdirectories);

// Removes everything inside the directories open at `fds`, entering subdirectories through
// O_NOFOLLOW so that a link swapped in is never followed. The listing's kinds spare an lstat per
// entry; the names listed as no directory, of all these directories, are unlinked together
// (unlinking a name never follows it), and a name that has become a directory since (EISDIR) is
// looked at again. Their subdirectories are then emptied and removed the same way, together.
Status remove_contents_together(const std::vector<int>& fds) {
  std::vector<Emptying> dirs(fds.size());
  for (size_t d = 0; d < fds.size(); ++d) {
    dirs[d].fd = fds[d];
    ZQ_ASSIGN_OR_RETURN(dirs[d].entries, list_open_entries(fds[d]));
    dirs[d].outcome.assign(dirs[d].entries.size(), kNotReported);
  }
  unlink_listed_files(dirs);
  std::vector<Subdirectory> subdirectories;
  for (const Emptying& dir : dirs) {
    for (size_t i = 0; i < dir.entries.size(); ++i) {
      bool is_directory = dir.entries[i].kind == PathKind::Directory;
      if (!is_directory) {
        ZQ_ASSIGN_OR_RETURN(is_directory, finish_unlink(dir, i));
      }
      if (is_directory) subdirectories.push_back(Subdirectory{dir.fd, dir.entries[i].name.c_str()});
    }
  }
  return remove_directories(subdirectories);
}

// Empties and removes each of `subdirectories`, kDirectoriesOpenTogether of them at a time.
Status remove_directories(const std::vector<Subdirectory>& subdirectories) {
  for (size_t start = 0; start < subdirectories.size(); start += kDirectoriesOpenTogether) {
    const size_t end = std::min(subdirectories.size(), start + kDirectoriesOpenTogether);
    std::vector<UniqueFd> open;
    std::vector<int> fds;
    for (size_t s = start; s < end; ++s) {
      const Subdirectory& sub = subdirectories[s];
      UniqueFd child(
          retry_on_eintr([&] { return ::openat(sub.parent_fd, sub.name, kDirectoryOpenFlags); }));
      if (!child.valid()) return fail_errno();
      fds.push_back(child.get());
      open.push_back(std::move(child));
    }
    ZQ_TRY(remove_contents_together(fds));
    open.clear();
    for (size_t s = start; s < end; ++s) {
      const Subdirectory& sub = subdirectories[s];
      if (::unlinkat(sub.parent_fd, sub.name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return fail_errno();
      }
    }
  }
  return ok();
}

// mkdir of `path` and its missing parents, following links on the way (an ordinary path of
// the caller's choosing).
Status make_parents_and_self(const fs::path& path) {
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    if (part.empty() || part == "." || part == ".." || part == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST) return fail_errno();
  }
  return ok();
}

}  // namespace

Result<PathInfo> read_path_info(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathInfo{PathKind::Missing, 0};
    return fail_errno();
  }
  if (S_ISLNK(st.st_mode)) return PathInfo{PathKind::Symlink, 0};
  if (S_ISDIR(st.st_mode)) return PathInfo{PathKind::Directory, 0};
  if (S_ISREG(st.st_mode)) return PathInfo{PathKind::File, static_cast<uint64_t>(st.st_size)};
  return PathInfo{PathKind::Other, 0};
}

Result<PathStamp> read_path_stamp(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathStamp{};
    return fail_errno();
  }
  return platform_detail::stamp_of(st);
}

PathStamp platform_detail::stamp_of(const struct stat& st) {
  PathStamp stamp;
  stamp.kind = S_ISLNK(st.st_mode)   ? PathKind::Symlink
               : S_ISDIR(st.st_mode) ? PathKind::Directory
               : S_ISREG(st.st_mode) ? PathKind::File
                                     : PathKind::Other;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.links = static_cast<uint64_t>(st.st_nlink);
  stamp.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp.modified_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  stamp.changed_seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  stamp.changed_nanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return stamp;
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_not_found(const DbError& error) {
  return error.is(ErrorKind::Io) && error.os_code() == ENOENT;
}

fs::path parent_directory(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail_errno();
  return fs::path(resolved.get());
}

Status create_directory(const fs::path& path) {
  FaultPoint fault(FaultOp::Create);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (::mkdir(path.c_str(), kNewDirectoryMode) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::directories_made(path); });
  return ok();
}

Status create_directories(const fs::path& dir, const fs::path& root) {
  fs::path relative = dir.lexically_normal().lexically_relative(root.lexically_normal());
  ZQ_INVARIANT(!relative.empty() && *relative.begin() != "..",
               "create_directories outside its root: " + dir.string());
  FaultPoint fault(FaultOp::Create);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  ZQ_TRY(make_parents_and_self(root));
  UniqueFd current(
      retry_on_eintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!current.valid()) return fail_errno();
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (::mkdirat(current.get(), part.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST) {
      return fail_errno();
    }
    // O_DIRECTORY | O_NOFOLLOW: a link or a non-directory at this component fails with ENOTDIR.
    UniqueFd next(
        retry_on_eintr([&] { return ::openat(current.get(), part.c_str(), kDirectoryOpenFlags); }));
    if (!next.valid()) return fail_errno();
    current = std::move(next);
  }
  report_to_power_loss_model([&] { power_loss_detail::directories_made(dir); });
  return ok();
}

Result<std::vector<std::string>> list_directory(const fs::path& path) {
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), kDirectoryOpenFlags); }));
  if (!fd.valid()) return fail_errno();
  return list_owned_directory(std::move(fd));
}

Result<std::vector<DirectoryEntry>> list_directory_entries(const fs::path& path) {
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), kDirectoryOpenFlags); }));
  if (!fd.valid()) return fail_errno();
  return list_owned_entries(std::move(fd));
}

Status remove_file(const fs::path& path) {
  FaultPoint fault(FaultOp::Remove);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (::unlink(path.c_str()) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::path_removed(path); });
  return ok();
}

Status remove_tree(const fs::path& path) {
  FaultPoint fault(FaultOp::Remove);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail_errno();
    report_to_power_loss_model([&] { power_loss_detail::path_removed(path); });
    return ok();
  }
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), kDirectoryOpenFlags); }));
  if (!fd.valid()) return fail_errno();
  ZQ_TRY(remove_contents_together({fd.get()}));
  fd.reset();
  if (::rmdir(path.c_str()) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::path_removed(path); });
  return ok();
}

Status rename_replacing(const fs::path& from, const fs::path& to) {
  FaultPoint fault(FaultOp::Rename);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::path_renamed(from, to); });
  return ok();
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  FaultPoint fault(FaultOp::Rename);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail_errno();
  }
  report_to_power_loss_model([&] { power_loss_detail::path_renamed(from, to); });
  return ok();
}

Status exchange_or_replace(const fs::path& from, const fs::path& to) {
  FaultPoint fault(FaultOp::Rename);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    report_to_power_loss_model([&] { power_loss_detail::path_exchanged(from, to); });
    return ok();
  }
  // A file system that cannot swap names, or nothing at `to` yet: a plain rename.
  if (errno != EINVAL && errno != ENOENT) return fail_errno();
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::path_renamed(from, to); });
  return ok();
}

Status rename_path(const fs::path& from, const fs::path& to, Overwrite overwrite) {
  return overwrite == Overwrite::Replace ? rename_replacing(from, to) : rename_no_replace(from, to);
}

namespace {

int open_directory(const fs::path& path) {
  return retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

Status fsync_directory(int fd, const fs::path& path) {
  if (retry_on_eintr([&] { return ::fsync(fd); }) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::directory_flushed(path); });
  return ok();
}

}  // namespace

Status flush_directory(const fs::path& path) {
  FaultPoint fault(FaultOp::Fsync);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  UniqueFd fd(open_directory(path));
  if (!fd.valid()) return fail_errno();
  return fsync_directory(fd.get(), path);
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<Directory> Directory::open(const fs::path& path) {
  const int fd = open_directory(path);
  if (fd < 0) return fail_errno();
  return Directory(fd);
}

Status Directory::flush(const fs::path& path) const {
  ZQ_INVARIANT(is_open(), "flush of a closed directory");
  FaultPoint fault(FaultOp::Fsync);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  return fsync_directory(fd_, path);
}

}  // namespace zq
