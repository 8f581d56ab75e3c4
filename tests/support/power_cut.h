// Test helper: runs one piece of work under the power-loss model, cut at every counted
// operation in turn, and hands each materialized variant to a check.
//
// Each cut runs in a forked child that records `root` from the state `reset` put there. The
// points are 1 .. N + 1, where N is the number of operations the uninterrupted work counts; the
// last point cuts after the work returned, so a check can insist on the finished state there.
// With more than kPowerCutFullMatrix points a seeded sample of them runs (every point near the
// end, where a commit becomes durable, and a random subset of the rest); setting the
// environment variable ZQ_POWER_LOSS_ALL=1 runs every point. To look into a failure, set
// ZQ_POWER_LOSS_KEEP to a new directory: the failing cut's variants are copied there; and
// ZQ_POWER_LOSS_TRACE=1 makes the model write every operation it records to stderr.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/power_loss.h"

namespace zq::testing_platform {

inline constexpr uint64_t kPowerCutFullMatrix = 160;

struct PowerCutMatrix {
  std::filesystem::path root;    // the recorded tree
  std::filesystem::path output;  // where cuts are materialized; outside `root`
  uint64_t seed = 1;
  std::function<void()> reset;  // puts `root` back to the starting state
  std::function<void()> work;   // the interrupted work; its errors are ignored
  // Judges one materialized copy of `root`; `finished` is true for the cut after the work.
  std::function<void(const std::filesystem::path& tree, bool finished, const std::string& where)>
      check;
};

// The cut points run for `total` + 1 points (see above), ascending.
std::vector<uint64_t> power_cut_points(uint64_t total, uint64_t seed);

// Runs the matrix; stops at the first failing check. Returns the number of cut points run.
uint64_t run_power_cut_matrix(const PowerCutMatrix& matrix);

}  // namespace zq::testing_platform
