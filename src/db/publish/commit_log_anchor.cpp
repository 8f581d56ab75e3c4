/*
 * Returns the commit sequence that a logged publish records. When the development store has a
 * journal, that is the journal's sequence, read under the storage guard. Otherwise it is the head
 * sequence of the workspace's commit log, loaded through the cache after the guard is released.
 */
#include "db/publish/commit_log_anchor.h"

#include "base/exclusive.h"
#include "base/fault.h"
#include "journal/commit_log_state.h"
#include "journal/journal_state.h"

namespace zq {

Result<uint64_t> publish_commit_sequence(Database& db) {
  ZQ_INVARIANT(db.workspace.has_value(), "a logged publish outside a workspace");
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    DevelopmentStore* store = db.cache.store().development();
    if (store != nullptr && store->has_journal()) {
      auto* journal = dynamic_cast<JournalState*>(store->journal());
      ZQ_INVARIANT(journal != nullptr, "the page store's journal is not a page journal");
      return journal->sequence;
    }
  }
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, db.commit_log_cache.load(*db.workspace));
  return state.head_sequence;
}

}  // namespace zq
