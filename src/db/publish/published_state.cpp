#include "db/publish/published_state.h"

#include <utility>

#include "base/exclusive.h"
#include "journal/manifest_meta.h"
#include "platform/file.h"

namespace zq {

Result<PublishedState> read_published_state(const std::filesystem::path& workspace,
                                            std::vector<uint8_t>* bytes) {
  const std::filesystem::path manifest = workspace / kManifestFileName;
  PublishedState state;
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> read, File::read_whole(manifest, &state.stamp));
  state.digest = blake3(read);
  if (bytes != nullptr) *bytes = std::move(read);
  return state;
}

bool is_known_state(const Database& db, const PublishedState& current) {
  return db.published && db.manifest_file && db.published->stamp.same_file(current.stamp) &&
         db.published->digest == current.digest;
}

Result<LoadedManifest> load_published_manifest(const std::filesystem::path& workspace) {
  LoadedManifest loaded;
  ZQ_ASSIGN_OR_RETURN(loaded.bytes, File::read_whole_keeping(workspace / kManifestFileName,
                                                              &loaded.state.stamp, &loaded.file));
  loaded.state.digest = blake3(loaded.bytes);
  return loaded;
}

void adopt_published_manifest(Database& db, LoadedManifest loaded) {
  ExclusiveUse use(db.manifest_file_guard, "manifest file");
  db.manifest_file = std::move(loaded.file);
  db.published = loaded.state;
}

Status record_published_state(Database& db, std::span<const uint8_t> manifest) {
  if (!db.workspace) return ok();
  ExclusiveUse use(db.manifest_file_guard, "manifest file");
  // Until the new state is known, the handle knows none: a failure here makes the next sync
  // reload.
  db.published.reset();
  // Every publish leaves the file it wrote open in the handle; only a handle that never had one
  // opens it here.
  if (!db.manifest_file) {
    ZQ_ASSIGN_OR_RETURN(File file, File::open_read_write(*db.workspace / kManifestFileName));
    db.manifest_file = std::move(file);
  }
  PublishedState state;
  ZQ_ASSIGN_OR_RETURN(state.stamp, db.manifest_file->stamp());
  state.digest = blake3(manifest);
  db.published = state;
  return ok();
}

}  // namespace zq
