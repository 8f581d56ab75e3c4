// CommitLogLimits: the three limits of a workspace's commit log, with their defaults (64 MiB per
// transaction, 256 MiB and 4096 commits retained). A limit passed as 0 selects its default.
#pragma once

#include <cstdint>

namespace zq {

struct CommitLogLimits {
  uint64_t max_transaction_bytes = 67108864;
  uint64_t max_retained_bytes = 268435456;
  uint64_t max_retained_commits = 4096;
  bool operator==(const CommitLogLimits&) const = default;
};

}  // namespace zq
