#include "encryption/vault_file.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "encryption/envelope.h"
#include "encryption/vault_lock.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/temp.h"

namespace zq {

Result<std::vector<uint8_t>> read_vault_file(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  {
    ZQ_ASSIGN_OR_RETURN(File file, File::open_read(path));
    ZQ_ASSIGN_OR_RETURN(bytes, file.read_up_to(kMaxEnvelopeBytes + 1));
  }
  ZQ_TRY(parse_envelope_header(bytes));
  return bytes;
}

Status replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                               Overwrite overwrite) {
  return write_file_atomically(target, bytes, overwrite, Durability::Flushed,
                               NewFileMode::OwnerOnly, TempName::AfterTarget);
}

namespace {

// Whether the file at `path` is empty or starts with as much of the envelope magic as it holds.
Result<bool> begins_like_an_envelope(const std::filesystem::path& path) {
  Result<File> opened = File::open_read(path);
  if (!opened && is_not_found(opened.error())) return false;  // gone meanwhile
  ZQ_ASSIGN_OR_RETURN(File file, std::move(opened));
  std::array<uint8_t, kEnvelopeMagic.size()> head{};
  ZQ_ASSIGN_OR_RETURN(size_t length, file.read_at(0, head));
  return std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(length),
                    kEnvelopeMagic.begin());
}

// Whether `name`, an entry beside the vault, is provably one of its leftover temporary copies.
Result<bool> is_vault_leftover(const std::filesystem::path& directory, const std::string& name,
                               const std::string& vault_name) {
  if (!is_temp_name_after(name, vault_name)) return false;
  const std::filesystem::path path = directory / name;
  ZQ_ASSIGN_OR_RETURN(PathStamp stamp, read_path_stamp(path));
  if (stamp.kind != PathKind::File || stamp.links != 1) return false;
  ZQ_ASSIGN_OR_RETURN(PathInfo own_lock,
                      read_path_info(directory / (name + std::string(kVaultLockSuffix))));
  if (own_lock.kind != PathKind::Missing) return false;
  return begins_like_an_envelope(path);
}

}  // namespace

Status remove_vault_leftovers(const std::filesystem::path& vault_path) {
  const std::filesystem::path directory = parent_directory(vault_path);
  const std::string vault_name = vault_path.filename().string();
  ZQ_ASSIGN_OR_RETURN(std::vector<std::string> names, list_directory(directory));
  for (const std::string& name : names) {
    ZQ_ASSIGN_OR_RETURN(bool leftover, is_vault_leftover(directory, name, vault_name));
    if (!leftover) continue;
    if (Status removed = remove_file(directory / name); !removed && !is_not_found(removed.error())) {
      return removed;
    }
  }
  return ok();
}

}  // namespace zq
