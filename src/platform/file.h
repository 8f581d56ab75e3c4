// File: an open regular file, owned as one descriptor and closed when the object goes.
//
// Every open uses O_NOFOLLOW and O_CLOEXEC and then checks with fstat that the descriptor is a
// regular file, so a symbolic link at the final component is refused (ELOOP) and so are
// directories (EISDIR) and FIFOs, sockets and devices (EINVAL). Opens never block on a FIFO.
// Reads and writes are positioned (no shared file offset) and loop over EINTR and short counts.
//
// Every failure is Io: DbError::io_os(errno), or one of the two literal texts below. The class
// never follows a link at the final component and never flushes unless flush() is called.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

struct stat;

namespace zq {

// The permissions a file gets when an open creates it: Shared is 0666, OwnerOnly 0600 (for
// files holding secrets or encrypted data); the process umask narrows either. An existing file
// keeps its permissions.
enum class NewFileMode : uint8_t { Shared, OwnerOnly };

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading.
  static Result<File> open_read(const std::filesystem::path& path);
  // Opens an existing file for reading and writing; never creates it.
  static Result<File> open_read_write(const std::filesystem::path& path);
  // Opens for reading and writing, creating the file when missing, never truncating it.
  static Result<File> open_or_create(const std::filesystem::path& path);
  // open_or_create with the permissions `mode` when the file is created.
  // `opened`, when given, gets the file's stamp (identity and change times) as the open saw it.
  static Result<File> open_or_create_with_mode(const std::filesystem::path& path, NewFileMode mode,
                                               PathStamp* opened = nullptr);
  // Opens for reading and writing, creating the file when missing and truncating it otherwise.
  static Result<File> create_truncate(const std::filesystem::path& path);
  // Creates a new file for reading and writing; EEXIST when anything exists at the path.
  static Result<File> create_exclusive(const std::filesystem::path& path);
  // Takes ownership of a descriptor the platform layer opened itself (already checked).
  static File adopt(int descriptor) { return File(descriptor); }

  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Reads into `out` from `offset` until `out` is full or the file ends; returns the number of
  // bytes read (less than out.size() only at end of file).
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const;
  // Reads exactly out.size() bytes; a file that ends first is Io "failed to fill whole buffer".
  Status read_exact_at(uint64_t offset, std::span<uint8_t> out) const;
  // Reads from offset 0 until end of file or until `max_bytes` bytes have been read. Memory
  // grows with what is actually read; a caller facing untrusted sizes passes a cap.
  Result<std::vector<uint8_t>> read_up_to(
      uint64_t max_bytes = std::numeric_limits<uint64_t>::max()) const;
  // Opens an existing regular file and reads it as read_up_to does, with the one status call of
  // the open: the length it gave is the read's hint, and `stamp` (when given) gets the file's
  // identity and change times, as read_path_stamp gives them for the path while it names this
  // file.
  static Result<std::vector<uint8_t>> read_whole(
      const std::filesystem::path& path, PathStamp* stamp,
      uint64_t max_bytes = std::numeric_limits<uint64_t>::max());
  // read_whole with the file opened for reading and writing and handed to `kept` afterwards, so
  // that the caller can write it in place later and, while it holds it, knows that no other
  // file can take its identity.
  static Result<std::vector<uint8_t>> read_whole_keeping(const std::filesystem::path& path,
                                                        PathStamp* stamp, File* kept);
  // Writes all of `bytes` at `offset`. A write the system accepts with zero bytes is
  // Io "failed to write whole buffer".
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes);
  // Writes `first` at `offset` and `second` right after it, in one system call where the
  // system takes both whole (pwritev); the same errors as write_at.
  Status write_at(uint64_t offset, std::span<const uint8_t> first,
                  std::span<const uint8_t> second);
  // Sets the length (ftruncate), cutting or extending with zeros.
  Status set_length(uint64_t length);
  Result<uint64_t> size() const;
  // The open file's identity and change times (fstat), as read_path_stamp gives them for a path
  // that names this file.
  Result<PathStamp> stamp() const;
  // Flushes data and metadata to stable storage (fsync).
  Status flush();
  // A second descriptor of the same open file (its own to close).
  Result<File> duplicate() const;
  // Closes now; a failure of close is ignored (the descriptor is gone either way).
  void close();

 private:
  explicit File(int fd) : fd_(fd) {}
  static Result<File> open_checked(const std::filesystem::path& path, int flags, bool creates,
                                   NewFileMode mode = NewFileMode::Shared,
                                   struct stat* opened = nullptr);
  // `opened`, when given, gets the status the open took of the file (an exclusive create takes
  // none and leaves it untouched).
  static Result<File> open_regular(const std::filesystem::path& path, int flags, NewFileMode mode,
                                   struct stat* opened = nullptr);
  // read_whole and read_whole_keeping: the file opened with `flags`, handed to `kept` when given.
  static Result<std::vector<uint8_t>> read_whole_opened(const std::filesystem::path& path,
                                                        int flags, PathStamp* stamp,
                                                        uint64_t max_bytes, File* kept);
  // The read loop of read_up_to from a length hint taken of the file.
  Result<std::vector<uint8_t>> read_from_hint(int64_t length_hint, uint64_t max_bytes) const;
  // The positioned write loop of write_at, without its fault point and power-loss record.
  Status write_rest(uint64_t offset, std::span<const uint8_t> bytes);

  int fd_ = -1;
};

}  // namespace zq
