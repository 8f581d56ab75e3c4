/*
 * Creates temporary files in three ways: named files made with O_EXCL under a random suffix and
 * removed by their object unless persisted, unnamed O_TMPFILE files that link_unnamed_file later
 * names, and private files that never keep a name. Each creating or naming step first builds a
 * FaultPoint and returns its injected errno before touching the filesystem. Successful creates,
 * links and removals of the named and unnamed kinds are reported to the power-loss model.
 */
#include "platform/temp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/os_call.h"
#include "platform/random.h"
#include "platform/seam.h"

namespace zq {

namespace fs = std::filesystem;
using platform_detail::fail_errno;
using platform_detail::retry_on_eintr;

namespace {

// Together with ".tmp" this gives the ten bytes of kTempNameSuffixBytes, and is_temp_name_after
// accepts exactly this many characters.
constexpr size_t kRandomNameLength = 6;
// Collisions of 62^6 names are rare; a directory that keeps colliding is reported as EEXIST.
constexpr int kNameAttempts = 64;
// Narrowed by the umask; the file becomes a live file.
constexpr mode_t kNamedTempMode = 0666;
// Used for NewFileMode::OwnerOnly by both create and create_unnamed_file, and the umask can still
// narrow it.
constexpr mode_t kNamedTempOwnerOnlyMode = 0600;
constexpr mode_t kPrivateTempMode = 0600;

}  // namespace

Result<NamedTempFile> NamedTempFile::create(const fs::path& dir, NewFileMode mode,
                                            std::string_view name_prefix) {
  FaultPoint fault(FaultOp::Create);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  // Each attempt draws a fresh suffix. With an empty prefix, names like ".tmp" plus six random
  // characters are tried up to 64 times before EEXIST is returned.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    ZQ_ASSIGN_OR_RETURN(std::string suffix, random_alphanumeric(kRandomNameLength));
    fs::path path = dir / (std::string(name_prefix) + kTempNamePrefix + suffix);
    int fd = retry_on_eintr([&] {
      return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode == NewFileMode::OwnerOnly ? kNamedTempOwnerOnlyMode : kNamedTempMode);
    });
    if (fd >= 0) {
      report_to_power_loss_model([&] { power_loss_detail::file_created(fd, path, false); });
      return NamedTempFile(File::adopt(fd), std::move(path));
    }
    // Any error other than a taken name ends the attempts at once.
    if (errno != EEXIST) return fail_errno();
  }
  return fail(DbError::io_os(EEXIST));
}

NamedTempFile::NamedTempFile(NamedTempFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      owned_(std::exchange(other.owned_, false)) {}

NamedTempFile& NamedTempFile::operator=(NamedTempFile&& other) noexcept {
  if (this != &other) {
    // Releases this object's own file first. The other object is left unowned, so its destructor
    // removes nothing.
    discard();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

NamedTempFile::~NamedTempFile() {
  discard();
}

void NamedTempFile::discard() {
  file_.close();
  // Moved-from and persisted objects have owned_ false, so they never unlink. Only an unlink that
  // succeeds is reported as a removal.
  if (owned_ && !path_.empty() && ::unlink(path_.c_str()) == 0) {
    report_to_power_loss_model([&] { power_loss_detail::path_removed(path_); });
  }
  // Cleared so that a later call, such as the destructor after a move assignment, never unlinks
  // again.
  owned_ = false;
}

Status NamedTempFile::persist(const fs::path& target, Overwrite overwrite) {
  ZQ_TRY(rename_path(path_, target, overwrite));
  // Set only after the rename succeeds. On failure owned_ stays true and the destructor removes
  // the temporary; on success path_ names the target, which discard then leaves alone.
  owned_ = false;
  path_ = target;
  return ok();
}

bool is_temp_name_after(std::string_view name, std::string_view target_name) {
  constexpr std::string_view prefix = kTempNamePrefix;
  // For example, target "data.zq" (7 bytes) accepts only 7 + 4 + 6 = 17-byte names such as
  // "data.zq.tmpA1b2C3".
  if (name.size() != target_name.size() + prefix.size() + kRandomNameLength ||
      !name.starts_with(target_name) || name.substr(target_name.size(), prefix.size()) != prefix) {
    return false;
  }
  for (char c : name.substr(target_name.size() + prefix.size())) {
    if (!is_alphanumeric_character(c)) return false;
  }
  return true;
}

namespace {

// Filesystems (and kernels) without O_TMPFILE answer EOPNOTSUPP, EISDIR or EINVAL.
bool refuses_o_tmpfile(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An O_TMPFILE descriptor in `dir`, or -1 with errno set. With O_EXCL it can never get a name.
int open_unnamed(const fs::path& dir, mode_t mode, bool linkable) {
  return retry_on_eintr([&] {
    return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | (linkable ? 0 : O_EXCL), mode);
  });
}

}  // namespace

Result<File> create_unnamed_file(const fs::path& dir, NewFileMode mode) {
  FaultPoint fault(FaultOp::Create);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  const int fd =
      open_unnamed(dir, mode == NewFileMode::OwnerOnly ? kNamedTempOwnerOnlyMode : kNamedTempMode,
                   true);
  if (fd < 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::unnamed_file_created(fd, dir); });
  return File::adopt(fd);
}

bool refuses_unnamed_files(const DbError& error) {
  const int e = error.os_code().value_or(0);
  // ENOENT and EPERM come from link_unnamed_file's second attempt. An error with no OS code counts
  // as 0 and matches none of these.
  return refuses_o_tmpfile(e) || e == ENOENT || e == EPERM;
}

Status link_unnamed_file(const File& file, const fs::path& target) {
  FaultPoint fault(FaultOp::Rename);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  // Through the descriptor's entry in /proc, which needs no privilege; without /proc, through
  // the descriptor itself, which needs CAP_DAC_READ_SEARCH. Neither follows a link at `target`.
  const std::string self = "/proc/self/fd/" + std::to_string(file.descriptor());
  // AT_SYMLINK_FOLLOW makes linkat resolve the /proc entry to the open file instead of linking the
  // entry itself.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    // ENOENT means there is no /proc entry to link through. Any other failure, EEXIST included, is
    // returned as is.
    if (errno != ENOENT) return fail_errno();
    if (::linkat(file.descriptor(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) != 0) {
      return fail_errno();
    }
  }
  report_to_power_loss_model([&] { power_loss_detail::path_linked(self, target); });
  return ok();
}

Result<File> create_private_temp() {
  FaultPoint fault(FaultOp::Create);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return fail(DbError::io_os(ec.value()));
  // With linkable false, O_EXCL keeps this file from ever getting a name.
  int fd = open_unnamed(dir, kPrivateTempMode, false);
  if (fd >= 0) return File::adopt(fd);
  // Only a refusal of O_TMPFILE falls back to a named file. Any other error ends here.
  if (!refuses_o_tmpfile(errno)) return fail_errno();
  std::string name = (dir / (std::string(kTempNamePrefix) + "XXXXXX")).string();
  // mkostemp replaces the six X characters of name in place, which is why it needs the writable
  // buffer.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail_errno();
  File file = File::adopt(fd);
  // The name is removed at once, so the file lasts only as long as its descriptors.
  if (::unlink(name.c_str()) != 0) return fail_errno();
  return file;
}

}  // namespace zq
