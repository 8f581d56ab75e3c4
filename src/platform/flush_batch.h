// Flushes that have no order between them, issued together: the files and directories a crash-safe
// step needs durable before its next step (a rename, a commit point), where none of them has to
// reach the disk before another.
//
// The flushes go to the kernel in one submission ring (io_uring; no thread is started), so the
// device sees them as one round instead of one round each. Where the kernel refuses the ring or
// an fsync through it, or a flush through it is interrupted, the target is flushed with a plain
// fsync instead. On a file system held only in memory (tmpfs), where a flush waits for nothing,
// the targets are flushed with plain fsyncs from the calling thread: handing them to the ring's
// kernel workers would cost more than the flushes. While the fault-injection seam is enabled, the targets are flushed one by one
// in the order they were added, through File::flush and flush_directory, so that every flush is
// its own counted operation for crash and power-loss tests. Since a real batch may complete in
// any order, tests can reverse that order (set_flush_batch_order) to cut between the flushes the
// other way round, or keep the ring to reach its completion handling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace zq {

class FlushBatch {
 public:
  FlushBatch() = default;
  // A batch that takes from `route`, and leaves there, whether a flush on the file system of its
  // targets may wait for a device (the choice between the ring and plain calls below), so that
  // batches of one caller within one directory tree ask the file system once. A wrong answer
  // there costs speed only: every target is flushed either way.
  explicit FlushBatch(std::optional<bool>* route) : route_(route) {}
  // Adds an open file. The file must stay open until flush() returns.
  void add_file(File& file);
  // Adds a directory, by path; the same directory twice is flushed once.
  void add_directory(const std::filesystem::path& directory);
  // Adds a directory already open, which `directory` names now; it must stay open until
  // flush() returns. The same path twice is flushed once.
  void add_directory(const Directory& open, const std::filesystem::path& directory);

  bool empty() const { return files_.empty() && directories_.empty(); }

  // Flushes every target and empties the batch. On failure some targets may be flushed and
  // others not; the first error is reported.
  Status flush();

 private:
  struct DirectoryTarget {
    std::filesystem::path path;
    const Directory* open = nullptr;  // null: opened by path when flushed
  };
  void add_directory_target(DirectoryTarget target);
  static Status flush_one_by_one(const std::vector<File*>& files,
                                 const std::vector<DirectoryTarget>& dirs);

  std::vector<File*> files_;
  std::vector<DirectoryTarget> directories_;
  std::unordered_set<std::string> directory_names_;  // the lexically normal paths added
  std::optional<bool>* route_ = nullptr;
};

// The order the targets of a batch are flushed in while the fault-injection seam is enabled:
// files then directories, each as added, or all of that reversed, or Together: through the ring
// as without the seam, where each target's flush is one counted Fsync whose injected error
// stands in for the error the flush came back with. Tests only; process-global.
enum class FlushBatchOrder : uint8_t { AsAdded, Reversed, Together };
void set_flush_batch_order(FlushBatchOrder order);

}  // namespace zq
