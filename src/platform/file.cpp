/*
 * Wraps one POSIX descriptor as a regular file. Every open goes through open_checked, which adds a
 * Create fault point and a power-loss record only for opens that may create. It then calls
 * open_regular, which fixes the flags and checks the file type with fstat. Reads use read_at or
 * the hint-driven read_from_hint. Writes, truncation and flush pass their fault point before any
 * system call and report to the power-loss model only after they succeed.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/fault.h"
#include "platform/os_call.h"
#include "platform/seam.h"

namespace zq {

using platform_detail::fail_errno;
using platform_detail::retry_on_eintr;

namespace {

// Narrowed by the process umask.
mode_t permissions_of(NewFileMode mode) {
  return mode == NewFileMode::OwnerOnly ? 0600 : 0666;
}
// Offsets are checked against this by subtraction (offset > kMaxOffset - done), so the check
// itself cannot wrap.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
// Chunk size for reads once the file has grown past its length hint.
constexpr size_t kReadStep = size_t{1} << 16;

// The errno for a descriptor that is not a regular file.
int non_regular_errno(mode_t mode) {
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

}  // namespace

File::~File() {
  close();
}

// The source is left at -1, so its destructor and close() do nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this guard a self-move would close its own descriptor and then keep the closed number.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    ::close(fd_);
    fd_ = -1;
  }
}

Result<File> File::open_checked(const std::filesystem::path& path, int flags, bool creates,
                                NewFileMode mode, struct stat* opened) {
  // Only creating opens count as Create calls; the model is also told whether O_TRUNC cut an
  // existing file.
  if (creates) {
    FaultPoint fault(FaultOp::Create);
    if (int e = fault.injected_error()) return fail(DbError::io_os(e));
    Result<File> file = open_regular(path, flags, mode, opened);
    if (file) {
      report_to_power_loss_model(
          [&] { power_loss_detail::file_created(file->fd_, path, (flags & O_TRUNC) != 0); });
    }
    return file;
  }
  return open_regular(path, flags, mode, opened);
}

Result<File> File::open_regular(const std::filesystem::path& path, int flags, NewFileMode mode,
                                struct stat* opened) {
  // O_CREAT | O_EXCL refuses any existing entry, a link or a FIFO included, so what it opens is
  // always the regular file it just created: nothing to check and nothing to wait for.
  const bool creates_new = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // Otherwise O_NONBLOCK keeps an open of a FIFO from waiting for a peer; it is cleared again
  // once the descriptor is known to be a regular file.
  const int open_flags =
      flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (creates_new ? 0 : O_NONBLOCK);
  // The permission bits matter only when O_CREAT actually creates the file.
  int fd = retry_on_eintr([&] { return ::open(path.c_str(), open_flags, permissions_of(mode)); });
  if (fd < 0) return fail_errno();
  // From here the File owns the descriptor, so each early return below closes it.
  File file(fd);
  // An exclusive create skips fstat, so `opened` stays untouched.
  if (creates_new) return file;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  // A directory gives EISDIR; a FIFO, socket or device gives EINVAL.
  if (!S_ISREG(st.st_mode)) return fail(DbError::io_os(non_regular_errno(st.st_mode)));
  if (opened != nullptr) *opened = st;
  // F_SETFL sets only the changeable status flags (O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME,
  // O_NONBLOCK), none of which `flags` holds: this clears O_NONBLOCK and keeps the rest.
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_errno();
  return file;
}

Result<File> File::open_read(const std::filesystem::path& path) {
  return open_checked(path, O_RDONLY, false);
}

Result<File> File::open_read_write(const std::filesystem::path& path) {
  return open_checked(path, O_RDWR, false);
}

Result<File> File::open_or_create(const std::filesystem::path& path) {
  return open_checked(path, O_RDWR | O_CREAT, true);
}

Result<File> File::open_or_create_with_mode(const std::filesystem::path& path, NewFileMode mode,
                                            PathStamp* opened) {
  struct stat st;
  // The raw stat the open took is turned into a PathStamp only after the open succeeded.
  ZQ_ASSIGN_OR_RETURN(File file, open_checked(path, O_RDWR | O_CREAT, true, mode, &st));
  if (opened != nullptr) *opened = platform_detail::stamp_of(st);
  return file;
}

Result<File> File::create_truncate(const std::filesystem::path& path) {
  return open_checked(path, O_RDWR | O_CREAT | O_TRUNC, true);
}

Result<File> File::create_exclusive(const std::filesystem::path& path) {
  return open_checked(path, O_RDWR | O_CREAT | O_EXCL, true);
}

Result<size_t> File::read_at(uint64_t offset, std::span<uint8_t> out) const {
  ZQ_INVARIANT(is_open(), "read from a closed file");
  // One fault point per call, however many pread calls the loop needs.
  FaultPoint fault(FaultOp::Read);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  size_t done = 0;
  while (done < out.size()) {
    // EINVAL once offset + done would pass the largest off_t.
    if (offset > kMaxOffset - done) return fail(DbError::io_os(EINVAL));
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // End of file: the short count is returned, not an error.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Status File::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
  ZQ_ASSIGN_OR_RETURN(size_t n, read_at(offset, out));
  // A short read becomes the literal Io text, not an errno.
  if (n != out.size()) return fail(DbError::io("failed to fill whole buffer"));
  return ok();
}

Result<std::vector<uint8_t>> File::read_up_to(uint64_t max_bytes) const {
  ZQ_INVARIANT(is_open(), "read from a closed file");
  FaultPoint fault(FaultOp::Read);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail_errno();
  // The fstat length is only a hint; read_from_hint copes with growth and shrinkage.
  return read_from_hint(st.st_size, max_bytes);
}

Result<std::vector<uint8_t>> File::read_whole(const std::filesystem::path& path, PathStamp* stamp,
                                              uint64_t max_bytes) {
  return read_whole_opened(path, O_RDONLY, stamp, max_bytes, nullptr);
}

Result<std::vector<uint8_t>> File::read_whole_keeping(const std::filesystem::path& path,
                                                      PathStamp* stamp, File* kept) {
  return read_whole_opened(path, O_RDWR, stamp, std::numeric_limits<uint64_t>::max(), kept);
}

Result<std::vector<uint8_t>> File::read_whole_opened(const std::filesystem::path& path, int flags,
                                                     PathStamp* stamp, uint64_t max_bytes,
                                                     File* kept) {
  struct stat st;
  ZQ_ASSIGN_OR_RETURN(File file, open_regular(path, flags, NewFileMode::Shared, &st));
  // The fault point follows the open, so an injected failure closes the file and leaves `stamp`
  // and `kept` untouched.
  FaultPoint fault(FaultOp::Read);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  if (stamp != nullptr) *stamp = platform_detail::stamp_of(st);
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, file.read_from_hint(st.st_size, max_bytes));
  // `kept` receives the file only after the whole read succeeded.
  if (kept != nullptr) *kept = std::move(file);
  return bytes;
}

Result<std::vector<uint8_t>> File::read_from_hint(int64_t length_hint, uint64_t max_bytes) const {
  // The current length is only a hint: the file may grow or shrink while it is read. The hint
  // is read in one go; at the hint, a one-byte read tells the end of the file from growth, so a
  // small file costs no large zero-filled buffer. Past the hint, the file grew: read in steps.
  uint64_t hint =
      std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(length_hint, 0)), max_bytes);
  std::vector<uint8_t> out;
  // One byte more than the hint, so the one-byte end probe needs no new allocation.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(hint + 1, max_bytes)));
  uint64_t done = 0;
  while (done < max_bytes) {
    // With hint 100, the first want is 100. After 100 bytes done equals the hint, so 1 byte is
    // probed; if it arrives, later wants are kReadStep. If the first pread gives only 60 (the file
    // shrank), the next want is 40 and a 0 return ends the loop.
    uint64_t want = hint > done ? hint - done : (done == hint ? 1 : kReadStep);
    // Reading stops at max_bytes with no error, even if the file goes on.
    want = std::min(want, max_bytes - done);
    if (done > kMaxOffset) return fail(DbError::io_os(EINVAL));
    // The buffer grows to the requested end before pread and is cut back to what arrived
    // afterwards.
    out.resize(static_cast<size_t>(done + want));
    ssize_t n =
        ::pread(fd_, out.data() + done, static_cast<size_t>(want), static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) {
        // Drops the unfilled tail and retries the same request.
        out.resize(static_cast<size_t>(done));
        continue;
      }
      return fail_errno();
    }
    done += static_cast<uint64_t>(n);
    out.resize(static_cast<size_t>(done));
    if (n == 0) break;
  }
  return out;
}

Status File::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  ZQ_INVARIANT(is_open(), "write to a closed file");
  // One fault point per call; the power-loss record follows only once every byte is written.
  FaultPoint fault(FaultOp::Write);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  ZQ_TRY(write_rest(offset, bytes));
  report_to_power_loss_model([&] { power_loss_detail::file_written(fd_, offset, bytes); });
  return ok();
}

Status File::write_rest(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // EFBIG when the write would end past the largest off_t.
    if (offset > kMaxOffset - done) return fail(DbError::io_os(EFBIG));
    ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // A zero count would loop forever, so it becomes the literal Io failure.
    if (n == 0) return fail(DbError::io("failed to write whole buffer"));
    done += static_cast<size_t>(n);
  }
  return ok();
}

Status File::write_at(uint64_t offset, std::span<const uint8_t> first,
                      std::span<const uint8_t> second) {
  ZQ_INVARIANT(is_open(), "write to a closed file");
  FaultPoint fault(FaultOp::Write);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  const size_t total = first.size() + second.size();
  // The whole range is checked once, before anything is written.
  if (offset > kMaxOffset - total) return fail(DbError::io_os(EFBIG));
  // iovec takes non-const pointers; pwritev only reads through them.
  iovec parts[2] = {{const_cast<uint8_t*>(first.data()), first.size()},
                    {const_cast<uint8_t*>(second.data()), second.size()}};
  ssize_t n = retry_on_eintr([&] { return ::pwritev(fd_, parts, 2, static_cast<off_t>(offset)); });
  if (n < 0) return fail_errno();
  // A short count: the rest goes piece by piece (each loops over short counts itself).
  size_t done = static_cast<size_t>(n);
  if (done < total) {
    // With first of 10 bytes and second of 20: n = 4 writes first from byte 4 and then all of
    // second; n = 15 skips first and writes second from its byte 5.
    if (done < first.size()) {
      ZQ_TRY(write_rest(offset + done, first.subspan(done)));
      done = first.size();
    }
    ZQ_TRY(write_rest(offset + done, second.subspan(done - first.size())));
  }
  // Recorded as two writes at their own offsets, first then second, as if written separately.
  report_to_power_loss_model([&] {
    power_loss_detail::file_written(fd_, offset, first);
    power_loss_detail::file_written(fd_, offset + first.size(), second);
  });
  return ok();
}

Status File::set_length(uint64_t length) {
  ZQ_INVARIANT(is_open(), "truncate of a closed file");
  FaultPoint fault(FaultOp::Truncate);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  // EFBIG for a length no off_t can hold.
  if (length > kMaxOffset) return fail(DbError::io_os(EFBIG));
  if (retry_on_eintr([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) != 0) {
    return fail_errno();
  }
  report_to_power_loss_model([&] { power_loss_detail::file_truncated(fd_, length); });
  return ok();
}

Result<uint64_t> File::size() const {
  ZQ_INVARIANT(is_open(), "size of a closed file");
  struct stat st;
  // No fault point: size queries are never injected.
  if (::fstat(fd_, &st) != 0) return fail_errno();
  return static_cast<uint64_t>(st.st_size);
}

Result<File> File::duplicate() const {
  ZQ_INVARIANT(is_open(), "duplicate of a closed file");
  // The copy keeps close-on-exec, and its descriptor number is the lowest one free.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail_errno();
  return File(fd);
}

Result<PathStamp> File::stamp() const {
  ZQ_INVARIANT(is_open(), "stamp of a closed file");
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail_errno();
  return platform_detail::stamp_of(st);
}

Status File::flush() {
  ZQ_INVARIANT(is_open(), "flush of a closed file");
  FaultPoint fault(FaultOp::Fsync);
  if (int e = fault.injected_error()) return fail(DbError::io_os(e));
  // fsync is retried on EINTR; only a completed flush is reported to the power-loss model.
  if (retry_on_eintr([&] { return ::fsync(fd_); }) != 0) return fail_errno();
  report_to_power_loss_model([&] { power_loss_detail::file_flushed(fd_); });
  return ok();
}

}  // namespace zq
