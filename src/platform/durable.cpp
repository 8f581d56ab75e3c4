#include "platform/durable.h"

#include <unistd.h>

#include <string>

#include "base/fault.h"
#include "platform/file.h"
#include "platform/temp.h"
#include "platform/seam.h"

namespace zq {

namespace fs = std::filesystem;

Status rename_durably(const fs::path& from, const fs::path& to, Overwrite overwrite) {
  ZQ_TRY(rename_path(from, to, overwrite));
  fs::path to_dir = parent_directory(to);
  fs::path from_dir = parent_directory(from);
  ZQ_TRY(flush_directory(to_dir));
  if (from_dir.lexically_normal() != to_dir.lexically_normal()) ZQ_TRY(flush_directory(from_dir));
  return ok();
}

namespace {

void set_flag(bool* flag, bool value) {
  if (flag != nullptr) *flag = value;
}

// After the final directory flush of a new file failed: takes the name `target` away again when
// it still names `file` (nobody replaced it meanwhile), so that the failure leaves no target.
// Returns whether the name stays.
bool name_stays_after_failed_flush(const File& file, const fs::path& target) {
  Result<PathStamp> ours = file.stamp();
  Result<PathStamp> named = read_path_stamp(target);
  if (!ours || !named) return true;
  // Another file at the name is not ours to remove, nor is ours in place.
  if (!named->same_file(*ours)) return false;
  return !remove_file(target);
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::span<const uint8_t> bytes,
                             Overwrite overwrite, Durability durability, NewFileMode mode,
                             std::string_view temp_stem, bool* in_place) {
  set_flag(in_place, false);
  fs::path dir = parent_directory(target);
  ZQ_ASSIGN_OR_RETURN(NamedTempFile temp, NamedTempFile::create(dir, mode, temp_stem));
  ZQ_TRY(temp.file().write_at(0, bytes));
  if (durability == Durability::Flushed) ZQ_TRY(temp.file().flush());
  ZQ_TRY(temp.persist(target, overwrite));
  set_flag(in_place, true);
  if (durability == Durability::Flushed) ZQ_TRY(flush_directory(dir));
  set_flag(in_place, false);
  return ok();
}

namespace {

// create_file_durably through a named temporary file, for a file system without unnamed files.
Status create_file_via_named_temp(const fs::path& target, std::span<const uint8_t> bytes,
                                  NewFileMode mode, std::string_view temp_stem, bool* in_place) {
  const fs::path dir = parent_directory(target);
  ZQ_ASSIGN_OR_RETURN(NamedTempFile temp, NamedTempFile::create(dir, mode, temp_stem));
  ZQ_TRY(temp.file().write_at(0, bytes));
  ZQ_TRY(temp.file().flush());
  ZQ_TRY(temp.persist(target, Overwrite::Refuse));
  Status flushed = flush_directory(dir);
  if (!flushed) set_flag(in_place, name_stays_after_failed_flush(temp.file(), target));
  return flushed;
}

}  // namespace

Status create_file_durably(const fs::path& target, std::span<const uint8_t> bytes,
                           NewFileMode mode, std::string_view temp_stem, bool* in_place) {
  set_flag(in_place, false);
  const fs::path dir = parent_directory(target);
  auto named_instead = [&] {
    return create_file_via_named_temp(target, bytes, mode, temp_stem, in_place);
  };
  // Until it is linked, the file has no name: a failure or a crash leaves nothing.
  Result<File> file = create_unnamed_file(dir, mode);
  if (!file) {
    if (refuses_unnamed_files(file.error())) return named_instead();
    return fail(std::move(file).error());
  }
  ZQ_TRY(file->write_at(0, bytes));
  ZQ_TRY(file->flush());
  if (Status linked = link_unnamed_file(*file, target); !linked) {
    if (refuses_unnamed_files(linked.error())) return named_instead();
    return linked;
  }
  Status flushed = flush_directory(dir);
  if (!flushed) set_flag(in_place, name_stays_after_failed_flush(*file, target));
  return flushed;
}

namespace {

// Writes `bytes` into the temporary file (created or truncated), flushes it when asked and
// renames it onto `target`; returns the file still open. A failure removes the temporary file.
Result<File> replace_via(const fs::path& temp, const fs::path& target,
                         std::span<const uint8_t> bytes, Overwrite overwrite,
                         Durability durability) {
  ZQ_INVARIANT(parent_directory(temp).lexically_normal() ==
                   parent_directory(target).lexically_normal(),
               "temporary file outside its target's directory: " + temp.string());
  ZQ_ASSIGN_OR_RETURN(File file, File::create_truncate(temp));
  Status written = file.write_at(0, bytes);
  if (written && durability == Durability::Flushed) written = file.flush();
  if (written) written = rename_path(temp, target, overwrite);
  if (!written) {
    file.close();
    // Best effort; the file is ours, created or truncated above.
    if (::unlink(temp.c_str()) == 0) {
      report_to_power_loss_model([&] { power_loss_detail::path_removed(temp); });
    }
    return fail(std::move(written).error());
  }
  return file;
}

}  // namespace

Result<File> write_file_atomically_via(const fs::path& temp, const fs::path& target,
                                       std::span<const uint8_t> bytes, Overwrite overwrite,
                                       Durability durability) {
  ZQ_ASSIGN_OR_RETURN(File file, replace_via(temp, target, bytes, overwrite, durability));
  if (durability == Durability::Flushed) ZQ_TRY(flush_directory(parent_directory(target)));
  return file;
}

Result<File> replace_file_by_exchange(const fs::path& temp, const fs::path& target,
                                      std::span<const uint8_t> bytes) {
  ZQ_INVARIANT(parent_directory(temp).lexically_normal() ==
                   parent_directory(target).lexically_normal(),
               "temporary file outside its target's directory: " + temp.string());
  ZQ_ASSIGN_OR_RETURN(File file, File::open_or_create(temp));
  ZQ_TRY(file.write_at(0, bytes));
  ZQ_TRY(file.set_length(bytes.size()));
  ZQ_TRY(exchange_or_replace(temp, target));
  return file;
}

Result<File> replace_file_via_unflushed(const fs::path& temp, const fs::path& target,
                                        std::span<const uint8_t> bytes, Overwrite overwrite) {
  return replace_via(temp, target, bytes, overwrite, Durability::Unflushed);
}

}  // namespace zq
