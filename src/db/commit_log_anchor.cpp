/*
 * Answers every anchor request with a Transaction error, writing no anchor.
 */
#include "db/commit_log_anchor.h"

namespace zq {

Result<uint64_t> publish_commit_sequence(Database&) {
  return fail(DbError::transaction("commit log state is not available in this build"));
}

}  // namespace zq
