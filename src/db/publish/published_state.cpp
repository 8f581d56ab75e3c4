#include "db/publish/published_state.h"

#include <utility>

#include "journal/manifest_meta.h"
#include "platform/file.h"
#include "platform/file_ops.h"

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

Status record_published_state(Database& db, std::span<const uint8_t> manifest) {
  if (!db.workspace) return ok();
  PublishedState state;
  ZQ_ASSIGN_OR_RETURN(state.stamp, read_path_stamp(*db.workspace / kManifestFileName));
  state.digest = blake3(manifest);
  db.published = state;
  return ok();
}

}  // namespace zq
