// RetrievalHooks: what the database needs of the retrieval module, which sits above it. The
// catalog calls it to check, load, publish and report persistent retrieval indexes; the row
// writes call it to keep the indexes of a written table current; the statement executor hands it
// CREATE INDEX ... USING FULLTEXT|VECTOR and DROP INDEX.
//
// The database declares the interface and the retrieval module implements it and installs it
// (retrieval/retrieval_module.h), once per process, before the first database is opened: the
// shared library's opening exports, the vault's open and create, and every test, bench and fuzz
// program do. A step reached with nothing installed raises an internal fault; it never skips.
// What only reads the retrieval index map (whether a table is indexed) lives here, in the
// database itself, and needs no hooks.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/persistent_index.h"
#include "engine/query/statement.h"
#include "storage/value.h"

namespace zq {

struct Database;
struct Manifest;

class RetrievalHooks {
 public:
  virtual ~RetrievalHooks() = default;

  // The format gate's first step: Corruption "persistent retrieval: {}" for a descriptor list
  // the catalog cannot hold.
  virtual Status validate_catalog(const Manifest& manifest) const = 0;

  // The workspace open's metadata check of every descriptor's envelope blob file.
  virtual Status verify_blob_files(const std::filesystem::path& workspace,
                                   const Manifest& manifest) const = 0;

  // The indexes of a catalog just loaded into `db` (its cache, blobs and tables), decoded from
  // their envelopes and checked against their tables. Changes nothing in `db` but its cache.
  virtual Result<RetrievalIndexMap> load_indexes(Database& db, const Manifest& manifest) const = 0;

  // The retrieval part of a publish: stores the envelope of every index with a pending write
  // and gives each its new published descriptor.
  virtual Status publish_indexes(Database& db) const = 0;

  // build_manifest's `retrieval_indexes`: every index's published descriptor, in name order.
  virtual Result<std::vector<Descriptor>> collect_descriptors(const Database& db) const = 0;

  // The status report's records, one per index in name order.
  virtual std::vector<RetrievalIndexStatus> collect_statuses(const Database& db) const = 0;

  // Keeps the indexes of `table` current after a row write (see keep_retrieval_indexes_current).
  virtual Status maintain_indexes(Database& db, std::string_view table,
                                  std::span<const std::vector<Value>> old_rows,
                                  std::span<const std::vector<Value>> new_rows) const = 0;

  // CREATE INDEX ... USING FULLTEXT|VECTOR [IF NOT EXISTS] and DROP INDEX [IF EXISTS].
  virtual Status create_index(Database& db,
                              const Statement::CreateRetrievalIndex& statement) const = 0;
  virtual Status drop_index(Database& db, const Statement::DropIndex& statement) const = 0;
};

// Makes `hooks` the process's retrieval hooks; they must outlive every database. Installing the
// same hooks again changes nothing. Safe to call from several threads, but a caller installs
// once (retrieval/retrieval_module.h does), so that no install writes while handles read.
void install_retrieval_hooks(const RetrievalHooks& hooks);

// The installed hooks. Raises an internal fault when none were installed.
const RetrievalHooks& retrieval_hooks();

// True when some index of the retrieval index map names `table` (bytewise) as its table.
bool table_has_retrieval_index(const Database& db, std::string_view table);

// Keeps the table's retrieval indexes current after a write: an insert passes no old rows and
// the new row, a delete the removed rows and no new rows, an update both images. Each row is its
// values in column order. Succeeds at once when no index names the table; otherwise Corruption
// "persistent retrieval: retrieval maintenance requires a rollback boundary" outside a
// transaction, TableNotFound, ResourceLimit "indexed tables are limited to 100,000 retained row
// versions" past the cap, then the first error of the indexes' mutations (in name order). A
// failure leaves the indexes partly changed: the caller's rollback restores them from the
// published catalog. Never changes the table.
Status keep_retrieval_indexes_current(Database& db, std::string_view table,
                                      std::span<const std::vector<Value>> old_rows,
                                      std::span<const std::vector<Value>> new_rows);

}  // namespace zq
