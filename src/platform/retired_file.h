// Internal to src/platform/: a file replaced by a rename, kept open until the next flush batch.
//
// Replacing a file by a rename frees the old file's blocks inside the rename when nothing holds
// it open, and a file system mounted to discard freed blocks at once makes the rename wait for
// the device there (about as long as a flush). A caller that flushes right after the rename
// (durable.h, with Durability::Unflushed: the page journal's commit round) opens the old file
// first and retires it here; the next FlushBatch closes it in the same ring submission as its
// flushes, off the calling thread, so that wait overlaps the flushes. Where no ring is used the
// batch closes it plainly after its flushes. Nothing about durability changes: the old file has
// no name any more.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/os_call.h"

namespace zq::platform_detail {

// The file at `path` opened read-only for retirement, or an invalid descriptor when it cannot
// be opened (a missing file simply has nothing to free).
UniqueFd open_for_retirement(const std::filesystem::path& path);

// Hands `fd` (if valid) to the next flush batch to be closed. At most kMaxRetiredFiles wait;
// beyond that the oldest is closed at once.
void retire_file(UniqueFd fd);
inline constexpr size_t kMaxRetiredFiles = 8;

// The descriptors waiting to be closed, removed from the list; the caller closes each.
std::vector<int> take_retired_files();

}  // namespace zq::platform_detail
