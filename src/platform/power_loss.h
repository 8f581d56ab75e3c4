// Power-loss model: what a machine crash would leave of the files and directories under one
// root, so that tests can prove every flush the engine issues necessary and sufficient.
//
// While a ScopedPowerLossModel records, the platform layer reports every change it makes under
// the root (file creates, writes, truncations and flushes; directory creates, renames, removals
// and flushes) after it succeeded. The model keeps two views of each file and directory: what
// the system shows now, and what is durable. It follows the rules Linux promises, no more:
//   - A file's bytes and length become durable when the file is flushed (fsync), not before.
//   - A file flush does not make the file's name durable: a new name (a create, a rename, a
//     mkdir) and a removed name become durable only when the directory holding the entry is
//     flushed. A rename between two directories needs both flushed.
//   - Whatever existed under the root when recording began counts as durable.
// A power cut may be armed at the nth operation (counted as the fault-injection seam counts
// Write, Truncate, Create, Rename, Remove and Fsync calls): before that operation runs, the
// model writes the state a cut would leave into a fresh directory, in three variants, and ends
// the process with kCrashExitCode, as a crash point does. Variants, one subdirectory each:
//   "lost"     everything not flushed is lost;
//   "torn"     unflushed file writes are partly kept, whole 512-byte sectors chosen at random
//              (seeded), the entries as in "lost";
//   "ordered"  unflushed directory changes are kept in the order they were made up to a random
//              point (what a journaling file system does), file contents as in "lost".
// A hard link is a second name of the same file: both names show its one content, a flush
// through either makes it durable, and each name becomes durable with its own directory's flush.
// A file that has several durable names is materialized as one file with those names.
// Symbolic links and other special files under the root are not modelled.
//
// Two environment variables help read a failing test: ZQ_POWER_LOSS_TRACE=1 writes every
// recorded operation to stderr, and ZQ_POWER_LOSS_IGNORE_FLUSHES=<regex> makes the model treat
// the flushes of matching paths ("file /a/b", "dir /a", paths below the root) as if they had
// not been issued, which shows what a flush protects without removing it from the code.
//
// Recording enables the fault-injection seam (one scope at a time, see fault_injection.h); the
// engine never records. Not recording, a report costs one relaxed atomic load. Like the seam, the
// model is built only into zq_testing; the shipping library neither has it nor reads those
// variables (platform/seam.h).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "platform/fault_injection.h"

namespace zq {

enum class PowerCutVariant : uint8_t { Lost, Torn, Ordered };
inline constexpr PowerCutVariant kPowerCutVariants[] = {
    PowerCutVariant::Lost, PowerCutVariant::Torn, PowerCutVariant::Ordered};

// The subdirectory name of a variant: "lost", "torn" or "ordered".
const char* power_cut_variant_name(PowerCutVariant variant);

// The sector size torn writes keep or lose as a whole.
inline constexpr uint64_t kPowerCutSectorSize = 512;

class ScopedPowerLossModel {
 public:
  // Starts recording the tree under `root` (an existing directory), taking what is there now as
  // durable. `seed` fixes the random choices of the torn and ordered variants.
  ScopedPowerLossModel(const std::filesystem::path& root, uint64_t seed);
  ~ScopedPowerLossModel();
  ScopedPowerLossModel(const ScopedPowerLossModel&) = delete;
  ScopedPowerLossModel& operator=(const ScopedPowerLossModel&) = delete;

  // Arms the cut: just before the nth counted operation from now (n >= 1), each variant is
  // materialized into `output` / its name and the process ends with kCrashExitCode. Meant for a
  // forked child.
  void cut_before(uint64_t n, const std::filesystem::path& output);
  // Counted operations since recording began.
  uint64_t operations() const;
  // Writes what a power cut now would leave, in `variant`, into `output` (created; must not
  // exist yet): the root's durable tree.
  Status materialize(PowerCutVariant variant, const std::filesystem::path& output) const;
  // materialize() of every variant into `output` / its name.
  Status materialize_all(const std::filesystem::path& output) const;

 private:
  ScopedFaultInjection injection_;
};

}  // namespace zq
