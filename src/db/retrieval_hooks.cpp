/*
 * Holds the process-wide retrieval hooks, set by install_retrieval_hooks and read by
 * retrieval_hooks, which raises an invariant fault when nothing was installed. The release store
 * pairs with the acquire load, so the hooks object is fully visible to any thread that reads the
 * pointer.
 */
#include "db/retrieval_hooks.h"

#include <atomic>

#include "base/fault.h"
#include "db/database.h"

namespace zq {

namespace {

// Set once per process by the retrieval module; read on every retrieval step.
constinit std::atomic<const RetrievalHooks*> installed_hooks{nullptr};

}  // namespace

void install_retrieval_hooks(const RetrievalHooks& hooks) {
  installed_hooks.store(&hooks, std::memory_order_release);
}

const RetrievalHooks& retrieval_hooks() {
  const RetrievalHooks* hooks = installed_hooks.load(std::memory_order_acquire);
  ZQ_INVARIANT(hooks != nullptr,
               "persistent retrieval: the retrieval module was not installed before a database "
               "was opened");
  return *hooks;
}

bool table_has_retrieval_index(const Database& db, std::string_view table) {
  for (const auto& [name, index] : db.retrieval_indexes) {
    if (index.definition.table == table) return true;
  }
  return false;
}

Status keep_retrieval_indexes_current(Database& db, std::string_view table,
                                      std::span<const std::vector<Value>> old_rows,
                                      std::span<const std::vector<Value>> new_rows) {
  // An unindexed table returns here before retrieval_hooks() is called, so it succeeds even with
  // no hooks installed.
  if (!table_has_retrieval_index(db, table)) return ok();
  return retrieval_hooks().maintain_indexes(db, table, old_rows, new_rows);
}

}  // namespace zq
