#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_call.h"
#include "platform/ring.h"
#include "platform/seam.h"

namespace zq {

namespace {

constexpr size_t kCopyBufferSize = size_t{1} << 17;

// The outcome of a request the ring did not report on.
constexpr int kNotReported = -1;

// Whether a failed link is one that link_or_copy_file answers with a copy.
bool copies_instead(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP;
}

// Whether `to` already names the file `from` names: a link the ring made without reporting it.
bool already_linked(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<PathStamp> a = read_path_stamp(from);
  Result<PathStamp> b = read_path_stamp(to);
  return a && b && a->kind == PathKind::File && a->device == b->device && a->inode == b->inode;
}

Status copy_contents(const File& source, File& destination, Durability durability) {
  std::vector<uint8_t> buffer(kCopyBufferSize);
  uint64_t offset = 0;
  for (;;) {
    ZQ_ASSIGN_OR_RETURN(size_t n, source.read_at(offset, buffer));
    if (n == 0) break;
    ZQ_TRY(destination.write_at(offset, std::span<const uint8_t>(buffer.data(), n)));
    offset += n;
  }
  if (durability == Durability::Flushed) ZQ_TRY(destination.flush());
  return ok();
}

}  // namespace

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  return File::read_whole(path, nullptr, max_bytes);
}

Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  ZQ_ASSIGN_OR_RETURN(File file, File::create_truncate(path));
  return file.write_at(0, bytes);
}

Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                 Durability durability) {
  FaultPoint fault(FaultOp::Copy);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  ZQ_ASSIGN_OR_RETURN(File source, File::open_read(from));
  ZQ_ASSIGN_OR_RETURN(File destination, File::create_exclusive(to));
  Status copied = copy_contents(source, destination, durability);
  if (!copied) {
    destination.close();
    // Best effort: the file is ours, created exclusively above.
    if (::unlink(to.c_str()) == 0) {
      report_to_power_loss_model([&] { power_loss_detail::path_removed(to); });
    }
  }
  return copied;
}

Status link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         Durability durability) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return platform_detail::fail_errno();
  if (!S_ISREG(st.st_mode)) return fail(DbError::io_os(S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
  int error = 0;
  {
    FaultPoint fault(FaultOp::Create);
    error = fault.injected_error();
    // No AT_SYMLINK_FOLLOW: a link swapped in after the check is linked itself, never its target.
    if (error == 0 && ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
      error = errno;
    }
    if (error == 0) {
      report_to_power_loss_model([&] { power_loss_detail::path_linked(from, to); });
      return ok();
    }
  }
  if (copies_instead(error)) return copy_file(from, to, durability);
  return fail(DbError::io_os(error));
}

namespace {

// The directory part of a path's text (empty for a bare name).
std::string_view directory_text(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
}

// The order to issue `requests` in: consecutive requests into one directory form a run, and the
// runs are interleaved, as a directory takes one new name at a time.
std::vector<size_t> link_order(std::span<const LinkRequest> requests) {
  std::vector<size_t> runs;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i == 0 || directory_text(requests[i].to) != directory_text(requests[i - 1].to)) {
      runs.push_back(0);
    }
    ++runs.back();
  }
  return platform_detail::interleave_runs(runs);
}

}  // namespace

Status link_or_copy_files(std::span<const LinkRequest> requests, Durability durability) {
  std::vector<int> outcome(requests.size(), kNotReported);
  if (requests.size() > 1 && !fault_injection_enabled() && !power_loss_recording()) {
    const std::vector<size_t> order = link_order(requests);
    platform_detail::run_on_ring(
        order.size(),
        [&](io_uring_sqe* sqe, size_t k) {
          const LinkRequest& request = requests[order[k]];
          // No AT_SYMLINK_FOLLOW: a link is linked itself, never its target.
          io_uring_prep_linkat(sqe, AT_FDCWD, request.from.c_str(), AT_FDCWD, request.to.c_str(),
                               0);
        },
        [&](size_t k, int result) {
          outcome[order[k]] = result < 0 ? -result : 0;
          return true;
        });
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    const LinkRequest& request = requests[i];
    const int error = outcome[i];
    if (error == 0) {
      report_to_power_loss_model([&] { power_loss_detail::path_linked(request.from, request.to); });
      continue;
    }
    // EINVAL: a kernel that cannot link through the ring; the plain call decides.
    if (error != kNotReported && error != EINVAL && !copies_instead(error)) {
      return fail(DbError::io_os(error));
    }
    Status linked = link_or_copy_file(request.from, request.to, durability);
    if (!linked && error == kNotReported && linked.error().is(ErrorKind::Io) &&
        linked.error().os_code() == EEXIST && already_linked(request.from, request.to)) {
      continue;
    }
    ZQ_TRY(std::move(linked));
  }
  return ok();
}

}  // namespace zq
