/*
 * Runs a piece of work once to count its operations, picks cut points from that count, then
 * replays the work in a forked child for each point. The parent checks every materialized variant
 * and stops at the first failure.
 */
#include "support/power_cut.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string_view>

#include "support/child_process.h"

namespace zq::testing_platform {

namespace fs = std::filesystem;

namespace {

// Points always run at the end of a sampled matrix.
constexpr uint64_t kPowerCutTail = 48;

bool run_every_point() {
  const char* all = ::getenv("ZQ_POWER_LOSS_ALL");
  // The variable counts as set when it is present, non-empty and not "0".
  return all != nullptr && std::string_view(all) != "" && std::string_view(all) != "0";
}

}  // namespace

// Example: total 200 gives 201 points, more than 160, so head is 153 and wanted is 112. Each of
// points 1..153 is kept when a draw modulo 153 falls below 112; point 1 is always kept. Points
// 154..201 all run.
std::vector<uint64_t> power_cut_points(uint64_t total, uint64_t seed) {
  const uint64_t points = total + 1;
  std::vector<uint64_t> out;
  if (points <= kPowerCutFullMatrix || run_every_point()) {
    for (uint64_t n = 1; n <= points; ++n) out.push_back(n);
    return out;
  }
  std::mt19937_64 rng(seed);
  const uint64_t head = points - kPowerCutTail;
  const uint64_t wanted = kPowerCutFullMatrix - kPowerCutTail;
  for (uint64_t n = 1; n <= head; ++n) {
    if (n == 1 || rng() % head < wanted) out.push_back(n);
  }
  for (uint64_t n = head + 1; n <= points; ++n) out.push_back(n);
  return out;
}

uint64_t run_power_cut_matrix(const PowerCutMatrix& m) {
  uint64_t total = 0;
  m.reset();
  {
    // The counting run happens in the parent, inside its own scope, so the model is gone before
    // any child starts.
    ScopedPowerLossModel model(m.root, m.seed);
    m.work();
    total = model.operations();
  }
  uint64_t ran = 0;
  for (uint64_t n : power_cut_points(total, m.seed)) {
    const bool finished = n == total + 1;
    m.reset();
    fs::remove_all(m.output);
    // Each cut starts from reset state and an empty output. Seed plus n gives each point its own
    // model seed. The child exits kCrashExitCode only when materializing succeeded.
    const int status = run_in_child([&] {
      ScopedPowerLossModel model(m.root, m.seed + n);
      model.cut_before(n, m.output);
      m.work();
      return model.materialize_all(m.output) ? kCrashExitCode : kCrashExitCode + 1;
    });
    const std::string at = "cut before operation " + std::to_string(n) + " of " +
                           std::to_string(total) + (finished ? " (after the work)" : "");
    EXPECT_EQ(status, kCrashExitCode) << at;
    if (status != kCrashExitCode) return ran;
    ++ran;
    for (PowerCutVariant variant : kPowerCutVariants) {
      m.check(m.output / power_cut_variant_name(variant), finished,
              at + ", " + power_cut_variant_name(variant));
      if (::testing::Test::HasFailure()) {
        // When a check fails, the variants are copied to the directory named by ZQ_POWER_LOSS_KEEP
        // before returning.
        if (const char* keep = ::getenv("ZQ_POWER_LOSS_KEEP")) {
          fs::copy(m.output, keep, fs::copy_options::recursive);
        }
        return ran;
      }
    }
  }
  return ran;
}

}  // namespace zq::testing_platform
