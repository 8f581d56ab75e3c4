// Internal to src/platform/: the calling thread's submission ring (io_uring), shared by the
// operations the platform issues together (flushes, links, removals) instead of one system call
// each. Nothing outside the platform layer includes this file.
//
// The ring is set up on first use and kept; no thread is started (the kernel runs what it cannot
// do inline on its own I/O workers). A ring is never used by a process other than the one that
// made it: a forked child makes its own, and the inherited mapping is left alone.
#pragma once

#include <liburing.h>

#include <cstddef>
#include <vector>

#include "base/function_ref.h"

namespace zq::platform_detail {

// The most operations in flight at once; a larger set is fed in as earlier ones complete.
inline constexpr unsigned kRingEntries = 64;

// The calling thread's ring, or null where the kernel refuses one.
io_uring* thread_ring();

// Drops the thread's ring, left in an unknown state; the next thread_ring() makes a new one.
void discard_thread_ring();

// Runs `count` operations through the thread's ring, in order, at most kRingEntries in flight:
// each completion makes room for the next, so a slow operation holds back no others.
// `prepare(sqe, i)` fills the entry of operation i, and `finish(i, result)` receives its outcome
// (0 or more, or a negative errno) once it completed; when `finish` returns false, no further
// operation is started (those in flight still finish). False when there is no ring, or the ring
// failed part-way (it is then discarded): the operations `finish` was not called for may or may
// not have run, and the caller does them the plain way.
bool run_on_ring(size_t count, FunctionRef<void(io_uring_sqe*, size_t)> prepare,
                 FunctionRef<bool(size_t, int)> finish);

// An order for operations that come in runs (consecutive operations on one directory, the
// lengths in `runs`) that takes one from each run in turn: operations on different directories
// can proceed side by side, those on one directory wait for each other's lock. The positions of
// all operations, first of every run, then second of every run, and so on.
std::vector<size_t> interleave_runs(const std::vector<size_t>& runs);

}  // namespace zq::platform_detail
