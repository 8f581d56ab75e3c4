/*
 * Both recovery steps return success at once, reading and changing nothing.
 */
#include "db/workspace_recovery.h"

namespace zq {

Status recover_workspace_transaction(const std::filesystem::path&) {
  return ok();
}

Status recover_page_journal(const std::filesystem::path&) {
  return ok();
}

}  // namespace zq
