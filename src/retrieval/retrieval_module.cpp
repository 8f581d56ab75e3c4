/*
 * Provides the process-wide RetrievalHooks implementation: one stateless, constant-initialised
 * object whose every override forwards to a catalog, upkeep or statement seam function. The object
 * is registered once through install_retrieval_module.
 */
#include "retrieval/retrieval_module.h"

#include "db/database.h"
#include "db/retrieval_hooks.h"
#include "retrieval/catalog_seam.h"
#include "retrieval/statement_seam.h"
#include "retrieval/upkeep_seam.h"

namespace zq {

namespace {

class RetrievalModule final : public RetrievalHooks {
 public:
  Status validate_catalog(const Manifest& manifest) const override {
    return validate_retrieval_catalog(manifest);
  }
  Status verify_blob_files(const std::filesystem::path& workspace,
                           const Manifest& manifest) const override {
    return verify_retrieval_blob_file(workspace, manifest);
  }
  Result<RetrievalIndexMap> load_indexes(Database& db, const Manifest& manifest) const override {
    // Hands the loader the database's cache, blobs and tables instead of the whole database.
    return load_retrieval_indexes(db.cache, db.blobs, db.tables, manifest);
  }
  Status publish_indexes(Database& db) const override { return publish_retrieval_indexes(db); }
  Result<std::vector<Descriptor>> collect_descriptors(const Database& db) const override {
    return collect_retrieval_descriptors(db);
  }
  std::vector<RetrievalIndexStatus> collect_statuses(const Database& db) const override {
    return collect_retrieval_index_statuses(db);
  }
  Status maintain_indexes(Database& db, std::string_view table,
                          std::span<const std::vector<Value>> old_rows,
                          std::span<const std::vector<Value>> new_rows) const override {
    return maintain_retrieval_indexes(db, table, old_rows, new_rows);
  }
  Status create_index(Database& db,
                      const Statement::CreateRetrievalIndex& statement) const override {
    return execute_create_retrieval_index(db, statement);
  }
  Status drop_index(Database& db, const Statement::DropIndex& statement) const override {
    return execute_drop_index(db, statement);
  }
};

// constinit makes the object exist before any dynamic initialisation, so the hooks can be
// installed from any point in startup.
constinit const RetrievalModule kRetrievalModule;

}  // namespace

// The comma expression runs install_retrieval_hooks as the side effect of initialising a
// function-local static, so the body runs at most once per process.
void install_retrieval_module() {
  // Once per process, under the language's thread-safe initialisation: later calls, from any
  // thread, only read, so no opening export writes what other threads' handles read.
  static const bool installed = (install_retrieval_hooks(kRetrievalModule), true);
  (void)installed;
}

}  // namespace zq
