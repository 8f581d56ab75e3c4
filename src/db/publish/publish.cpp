#include "db/publish/publish.h"
#include "db/publish/published_state.h"
#include "db/retrieval_hooks.h"

#include "base/exclusive.h"
#include "db/catalog/format_version.h"
#include "db/publish/commit_log_anchor.h"
#include "journal/journal_activation.h"
#include "journal/page_journal.h"
#include "platform/durable.h"

namespace zq {
namespace {

std::vector<std::string> sorted_names(const std::set<std::string>& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Whether a page journal is open on the workspace's store: its commit step then owns the
// flush of the workspace directory.
bool page_journal_attached(Database& db) {
  ExclusiveUse use(db.storage_guard, "database storage");
  const DevelopmentStore* store = db.cache.store().development();
  return store != nullptr && store->has_journal();
}

// A page journal whose move into place waits for the first change to a live file gets there
// before the manifest is replaced. A manifest replaced atomically needs only the journal's files
// durable (its new name becomes durable with the commit's flush of the workspace, after the log
// directory's); one swapped in without a flush needs `active` durable as well.
Status activate_page_journal_of(Database& db, ActiveNameFlush flush) {
  ExclusiveUse use(db.storage_guard, "database storage");
  DevelopmentStore* store = db.cache.store().development();
  return store != nullptr ? activate_attached_page_journal(*store, flush) : ok();
}

}  // namespace

std::vector<TableMeta> collect_table_metas(const TableMap& tables, const ManifestOptions& options) {
  std::vector<TableMeta> metas;
  metas.reserve(tables.size());
  for (const auto& [name, t] : tables) {
    TableMeta meta;
    meta.name = name;
    meta.columns = t.columns;
    meta.unique_columns = sorted_names(t.unique_columns);
    meta.not_null_columns = sorted_names(t.not_null_columns);
    meta.defaults = t.defaults;
    meta.checks = t.checks;
    meta.first_page = t.first_page;
    meta.tail_id = t.tail_id;
    meta.row_versions = t.row_versions;
    meta.cold_pages = t.cold_pages;
    meta.compaction_cursor = t.compaction_cursor;
    for (const auto& [column, index] : t.column_indexes) meta.indexed_columns.push_back(column);
    switch (options.mode) {
      case IndexMode::LoggedPublish:
        break;
      case IndexMode::PlainPublish:
        for (const auto& [column, index] : t.column_indexes) {
          PersistedIndex persisted;
          persisted.column = column;
          persisted.pairs.reserve(index.entries().size());
          for (const auto& [key, addresses] : index.entries()) {
            persisted.pairs.emplace_back(key, addresses);
          }
          meta.indexes.push_back(std::move(persisted));
        }
        break;
      case IndexMode::ImageExport:
        if (auto it = options.binary_indexes.find(name); it != options.binary_indexes.end()) {
          meta.binary_indexes = it->second;
        }
        break;
    }
    metas.push_back(std::move(meta));
  }
  return metas;
}

Result<Manifest> build_manifest(Database& db, const ManifestOptions& options) {
  Manifest m;
  m.cas_hashes.reserve(db.blobs.entry_count());
  for (uint64_t i = 0; i < db.blobs.entry_count(); ++i) {
    m.cas_hashes.push_back(format_digest_hex(db.blobs.entry_digest(i)));
  }
  if (options.pool_directory) m.cas_dir = *options.pool_directory;
  m.tables = collect_table_metas(db.tables, options);
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    m.page_count = db.cache.store().count_pages();
  }
  const bool writes_region = options.mode == IndexMode::ImageExport && options.index_region &&
                             options.index_region->len != 0;
  m.format_version = written_format_version(db, writes_region);
  switch (options.mode) {
    case IndexMode::LoggedPublish: {
      ZQ_ASSIGN_OR_RETURN(const uint64_t sequence, publish_commit_sequence(db));
      m.commit_sequence = sequence;
      if (m.format_version >= 8) m.logged_workspace = true;
      break;
    }
    case IndexMode::PlainPublish:
      if (m.format_version >= 8) m.logged_workspace = false;
      break;
    case IndexMode::ImageExport:
      if (writes_region) m.index_region = options.index_region;
      if (m.format_version >= 8) m.logged_workspace = false;
      break;
  }
  ZQ_ASSIGN_OR_RETURN(m.retrieval_indexes, retrieval_hooks().collect_descriptors(db));
  m.clock = db.clock;
  return m;
}

Status write_manifest_atomically(Database& db, const std::filesystem::path& workspace,
                                 std::span<const uint8_t> json) {
  ExclusiveUse use(db.manifest_file_guard, "manifest file");
  // Until the new file is in place and recorded, the handle knows no published state.
  db.manifest_file.reset();
  db.published.reset();
  const std::filesystem::path temp = workspace / kManifestTempFileName;
  const std::filesystem::path target = workspace / kManifestFileName;
  // The handle keeps the new file open (record_published_state).
  if (!page_journal_attached(db)) {
    ZQ_ASSIGN_OR_RETURN(db.manifest_file, write_file_atomically_via(temp, target, json,
                                                                    Overwrite::Replace,
                                                                    Durability::Flushed));
    return ok();
  }
  // Under a page journal, its commit flushes the manifest and the workspace directory together
  // with its record, before its commit point; until then a crash rolls the manifest back from
  // the journal. The rename still keeps every reader on a whole manifest. The journal keeps the
  // file and its bytes for that.
  ZQ_ASSIGN_OR_RETURN(File file, replace_file_via_unflushed(temp, target, json));
  ZQ_ASSIGN_OR_RETURN(db.manifest_file, file.duplicate());
  ExclusiveUse storage(db.storage_guard, "database storage");
  keep_published_manifest(*db.cache.store().development(), std::move(file), json);
  return ok();
}

Status replace_manifest_unflushed(Database& db, const std::filesystem::path& workspace,
                                 std::span<const uint8_t> json) {
  ExclusiveUse use(db.manifest_file_guard, "manifest file");
  // Until the rename the old manifest stays in place and stays the handle's file.
  ZQ_ASSIGN_OR_RETURN(File file, replace_file_by_exchange(workspace / kManifestTempFileName,
                                                          workspace / kManifestFileName, json));
  db.manifest_file = std::move(file);
  return ok();
}

Status publish_catalog(Database& db) {
  if (db.store_kind() == PageStoreKind::Production) return ok();
  ZQ_TRY(retrieval_hooks().publish_indexes(db));
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    for (const auto& [name, table] : db.tables) {
      if (table.tail_id && table.cached_tail) {
        ZQ_TRY(db.cache.put_page(*table.tail_id, *table.cached_tail));
      }
    }
    ZQ_TRY(db.cache.flush_dirty_pages());
    // Under a page journal its commit step flushes the chunk files, together with its record.
    DevelopmentStore* store = db.cache.store().development();
    if (db.workspace && db.atomic_manifest && store != nullptr && !store->has_journal()) {
      ZQ_TRY(store->sync_chunk_files());
    }
  }
  if (!db.workspace) return ok();

  ManifestOptions options;
  options.mode = db.commit_log ? IndexMode::LoggedPublish : IndexMode::PlainPublish;
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, build_manifest(db, options));
  const std::string text = serialize_manifest(manifest);
  const std::span<const uint8_t> json = bytes_of(text);
  ZQ_TRY(activate_page_journal_of(
      db, db.atomic_manifest ? ActiveNameFlush::Deferred : ActiveNameFlush::Now));
  if (db.atomic_manifest) {
    ZQ_TRY(write_manifest_atomically(db, *db.workspace, json));
    db.manifest_durable = true;
    return record_published_state(db, json);
  }
  db.manifest_durable = false;
  ZQ_TRY(replace_manifest_unflushed(db, *db.workspace, json));
  // The rename published the write: from here it is reported as done. A handle that cannot
  // record the new state knows none and reloads before its next write.
  (void)record_published_state(db, json);
  return ok();
}

Status publish_catalog_atomically(Database& db) {
  const bool saved = db.atomic_manifest;
  db.atomic_manifest = true;
  Status published = publish_catalog(db);
  db.atomic_manifest = saved;
  return published;
}

}  // namespace zq
