#include "journal/recovery_marker.h"

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/manifest_meta.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/flush_batch.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

// The entries a backup protects, in the order every step handles them.
constexpr const char* kProtectedEntries[] = {"zq_manifest.json", "chunks", "blobs"};
constexpr std::string_view kBlobEntry = "blobs";

fs::path marker_path(const fs::path& w) {
  return w / kTransactionMarkerName;
}
fs::path marker_temp_path(const fs::path& w) {
  return w / kTransactionMarkerTempName;
}
fs::path backup_path(const fs::path& w) {
  return w / kTransactionBackupName;
}

// Whether the backup's copy of the manifest is a regular file (links not followed).
bool backup_manifest_is_regular(const fs::path& w) {
  Result<PathInfo> info = read_path_info(backup_path(w) / kManifestFileName);
  return info && info->kind == PathKind::File;
}

// Whether anything, a link included, sits at the path.
bool entry_present(const fs::path& path) {
  Result<PathInfo> info = read_path_info(path);
  return !info || info->kind != PathKind::Missing;
}

DbError symlink_in_copy(const fs::path& path) {
  return DbError::transaction("refusing to copy symlink in workspace transaction: " +
                              path.string());
}

// Creates the directory that will hold `path` when it is missing; a link there is refused.
Status make_parent_directories(const fs::path& path) {
  const fs::path parent = parent_directory(path);
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(parent));
  if (info.kind == PathKind::Directory) return ok();
  return zq::create_directories(parent, parent_directory(parent));
}

Status ignore_not_found(Status removed) {
  if (!removed && is_not_found(removed.error())) return ok();
  return removed;
}

// How place_tree puts each file of a tree at its destination: a flushed copy, or (blob files) a
// second name of the same file, its data flushed first unless `durable` vouches for it.
struct Placement {
  bool link = false;
  std::optional<DurableBlobFile> durable;  // linking: none means every file is durable already
};

// Flushes the data of the file `name` in `directory` unless `placement` knows it to be durable:
// a linked file's data is exactly as durable as it was.
Status flush_before_link(const fs::path& directory, std::string_view name,
                         const Placement& placement) {
  if (!placement.durable || (*placement.durable)(directory, name)) return ok();
  ZQ_ASSIGN_OR_RETURN(File file, File::open_read(directory / name));
  return file.flush();
}

// Places the file `name` of the directory `from` at `to`, whose directory exists: a flushed copy,
// or (to be linked) a request added to `links`, the file's data flushed first unless `placement`
// knows it to be durable.
Status place_file(const fs::path& from, std::string_view name, const fs::path& to,
                  const Placement& placement, std::vector<LinkRequest>& links) {
  fs::path source = from / name;
  if (!placement.link) return zq::copy_file(source, to, Durability::Flushed);
  ZQ_TRY(flush_before_link(from, name, placement));
  links.push_back(LinkRequest{std::move(source), to});
  return ok();
}

// Places the entry `source` of kind `kind` at `destination`, whose directory exists: a directory
// is created and filled, and added to `directories` for the caller to flush once the whole tree
// is placed (their flushes need no order among themselves); files are placed by place_file, the
// ones to link left in `links` for the caller to link together once every directory exists.
Status place_entry(const fs::path& source, PathKind kind, const fs::path& destination,
                   const Placement& placement, std::vector<LinkRequest>& links,
                   FlushBatch& directories) {
  if (kind == PathKind::Symlink) return fail(symlink_in_copy(source));
  if (kind == PathKind::Other) {
    // Neither a file nor a directory: refused by the call that would place it.
    return placement.link ? link_or_copy_file(source, destination, Durability::Flushed)
                          : zq::copy_file(source, destination, Durability::Flushed);
  }
  if (kind != PathKind::Directory) {
    return place_file(parent_directory(source), source.filename().native(), destination,
                      placement, links);
  }
  ZQ_TRY(zq::create_directory(destination));
  ZQ_ASSIGN_OR_RETURN(std::vector<DirectoryEntry> entries, list_directory_entries(source));
  for (const DirectoryEntry& entry : entries) {
    if (entry.kind == PathKind::File) {
      ZQ_TRY(place_file(source, entry.name, destination / entry.name, placement, links));
      continue;
    }
    ZQ_TRY(place_entry(source / entry.name, entry.kind, destination / entry.name, placement,
                       links, directories));
  }
  directories.add_directory(destination);
  return ok();
}

// copy_workspace_tree, with the files placed as `placement` says and the directories the tree
// needs added to `directories` (flushed by the caller). The files to link, from every directory
// of the tree, go to the file system together once the walk has made every directory.
Status place_tree(const fs::path& source, const fs::path& destination, const Placement& placement,
                  FlushBatch& directories) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(source));
  if (info.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
  if (info.kind == PathKind::Symlink) return fail(symlink_in_copy(source));
  ZQ_TRY(make_parent_directories(destination));
  std::vector<LinkRequest> links;
  ZQ_TRY(place_entry(source, info.kind, destination, placement, links, directories));
  return link_or_copy_files(links, Durability::Flushed);
}

// scan_tree_for_symlinks below the directory `path`, judging each entry by the listing's kind.
Status scan_entries_for_symlinks(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(std::vector<DirectoryEntry> entries, list_directory_entries(path));
  for (const DirectoryEntry& entry : entries) {
    if (entry.kind == PathKind::Symlink) return fail(symlink_in_copy(path / entry.name));
    if (entry.kind == PathKind::Directory) ZQ_TRY(scan_entries_for_symlinks(path / entry.name));
  }
  return ok();
}

// The placement of a protected entry: blob files are linked, everything else copied.
Placement placement_of(std::string_view entry, std::optional<DurableBlobFile> durable) {
  if (entry != kBlobEntry) return Placement{};
  return Placement{true, durable};
}

// The preparation after the lock: clears a stale backup and marker temp file, copies the
// protected entries into the backup and writes the marker; the caller cleans up after a failure.
Status copy_backup_and_write_marker(const fs::path& w, DurableBlobFile durable) {
  if (path_exists(backup_path(w))) ZQ_TRY(remove_tree(backup_path(w)));
  if (path_exists(marker_temp_path(w))) ZQ_TRY(remove_file(marker_temp_path(w)));
  ZQ_TRY(zq::create_directory(backup_path(w)));
  FlushBatch directories;
  for (const char* entry : kProtectedEntries) {
    if (path_exists(w / entry)) {
      ZQ_TRY(place_tree(w / entry, backup_path(w) / entry, placement_of(entry, durable),
                        directories));
    }
  }
  // The backup is complete only when every directory in it, its own entries and its entry in W
  // are durable: flushed together, as none of them has to reach the disk before another.
  directories.add_directory(backup_path(w));
  directories.add_directory(w);
  ZQ_TRY(directories.flush());

  ZQ_ASSIGN_OR_RETURN(File marker, File::create_truncate(marker_temp_path(w)));
  const std::string_view content(kTransactionMarkerContent);
  ZQ_TRY(marker.write_at(0, std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(content.data()), content.size())));
  // Not flushed: recovery goes by the marker's name alone, never by its bytes, so only the
  // rename below has to be durable (the power-loss matrices cut here in every variant).
  marker.close();
  return rename_durably(marker_temp_path(w), marker_path(w), Overwrite::Replace);
}

}  // namespace

Status prepare_backup_marker(const fs::path& workspace) {
  return prepare_backup_marker(workspace, [](const fs::path&, std::string_view) { return false; });
}

Status prepare_backup_marker(const fs::path& workspace, DurableBlobFile durable) {
  if (path_exists(marker_path(workspace))) {
    return fail(DbError::transaction("workspace already has an active recovery marker"));
  }
  Status prepared = copy_backup_and_write_marker(workspace, durable);
  if (prepared) return ok();
  Status cleaned = remove_transaction_artifacts(workspace);
  if (!cleaned) {
    return fail(DbError::both_failed(
        prepared.error(), cleaned.error(),
        "transaction preparation failed ({}); recovery-artifact cleanup also failed ({})"));
  }
  return prepared;
}

Status remove_transaction_marker(const fs::path& workspace) {
  if (!path_exists(marker_path(workspace))) {
    return fail(DbError::transaction("filesystem transaction recovery marker is missing"));
  }
  ZQ_TRY(remove_file(marker_path(workspace)));
  // The removal is the commit point: from here on the transaction is committed as far as anyone
  // can see, and only a machine crash before the directory reaches the disk could bring the
  // marker (and with it the restore of the backup) back.
  if (Status flushed = flush_directory(workspace); !flushed) {
    return fail(DbError::transaction_outcome_unknown(
        "transaction marker was removed but its directory flush failed (" +
        format_error(flushed.error()) + ")"));
  }
  return ok();
}

void discard_transaction_backup(const fs::path& workspace) {
  (void)remove_tree(backup_path(workspace));
}

Status restore_workspace_backup(const fs::path& workspace) {
  const fs::path backup = backup_path(workspace);
  if (!path_exists(marker_path(workspace)) || !backup_manifest_is_regular(workspace)) {
    return fail(DbError::transaction("workspace transaction recovery files are incomplete"));
  }
  // A copy counts as present when anything sits at its path, so a dangling link in the backup is
  // refused here instead of being taken for an absent entry.
  for (const char* entry : kProtectedEntries) {
    if (entry_present(backup / entry)) ZQ_TRY(scan_tree_for_symlinks(backup / entry));
  }
  FlushBatch directories;
  for (const char* entry : kProtectedEntries) {
    const fs::path live = workspace / entry;
    Result<PathInfo> info = read_path_info(live);
    if (info && info->kind == PathKind::Symlink) {
      return fail(DbError::transaction("refusing to replace symlink during transaction recovery: " +
                                       live.string()));
    }
    if (info && info->kind == PathKind::Directory) {
      ZQ_TRY(remove_tree(live));
    } else if (info && info->kind != PathKind::Missing) {
      ZQ_TRY(remove_file(live));
    }
    // The backup's files are durable: the marker appeared only after they all were.
    if (entry_present(backup / entry)) {
      ZQ_TRY(place_tree(backup / entry, live, placement_of(entry, std::nullopt), directories));
    }
  }
  // Every live entry is back, durably, before the marker goes; the marker goes before the backup.
  directories.add_directory(workspace);
  ZQ_TRY(directories.flush());
  ZQ_TRY(remove_file(marker_path(workspace)));
  ZQ_TRY(flush_directory(workspace));
  return remove_tree(backup);
}

Status recover_workspace_transaction(const fs::path& workspace) {
  if (path_exists(marker_path(workspace))) {
    if (!backup_manifest_is_regular(workspace)) {
      return fail(DbError::transaction("active transaction has no valid recovery manifest"));
    }
    ZQ_TRY(restore_workspace_backup(workspace));
  } else if (path_exists(backup_path(workspace))) {
    ZQ_TRY(remove_tree(backup_path(workspace)));
  }
  if (path_exists(marker_temp_path(workspace))) ZQ_TRY(remove_file(marker_temp_path(workspace)));
  return ok();
}

Status remove_transaction_artifacts(const fs::path& workspace) {
  ZQ_TRY(ignore_not_found(remove_file(marker_path(workspace))));
  ZQ_TRY(ignore_not_found(remove_file(marker_temp_path(workspace))));
  return ignore_not_found(remove_tree(backup_path(workspace)));
}

Status copy_workspace_tree(const fs::path& source, const fs::path& destination) {
  FlushBatch directories;
  ZQ_TRY(place_tree(source, destination, Placement{}, directories));
  return directories.flush();
}

Status scan_tree_for_symlinks(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(path));
  if (info.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
  if (info.kind == PathKind::Symlink) return fail(symlink_in_copy(path));
  if (info.kind != PathKind::Directory) return ok();
  return scan_entries_for_symlinks(path);
}

}  // namespace zq
