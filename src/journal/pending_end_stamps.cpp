#include "journal/pending_end_stamps.h"

#include "platform/file.h"
#include "platform/fs.h"

namespace zq {

Status mark_end_stamps_pending(const std::filesystem::path& workspace) {
  ZQ_ASSIGN_OR_RETURN(File marker, File::open_or_create(workspace / kPendingEndStampsName));
  marker.close();
  return ok();
}

bool end_stamps_pending(const std::filesystem::path& workspace) {
  // A status that cannot be read counts as a marker: the walk it asks for only costs time.
  const Result<PathInfo> info = read_path_info(workspace / kPendingEndStampsName);
  return !info || info->kind != PathKind::Missing;
}

Status clear_end_stamps_pending(const std::filesystem::path& workspace) {
  Status removed = remove_file(workspace / kPendingEndStampsName);
  if (!removed && is_not_found(removed.error())) return ok();
  return removed;
}

}  // namespace zq
