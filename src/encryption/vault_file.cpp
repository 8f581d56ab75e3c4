#include "encryption/vault_file.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/hash.h"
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

namespace {

// The longest stem that leaves room for ".tmp" and six characters in a file name.
constexpr size_t kMaxStemBytes = kMaxFileNameBytes - kTempNameSuffixBytes;
// A long name's stem: its cut beginning, "~" and 16 hexadecimal digits.
constexpr size_t kLongStemDigits = 16;
constexpr size_t kMaxCutBytes = kMaxStemBytes - 1 - kLongStemDigits;

std::string temp_stem_of(const std::filesystem::path& path) {
  return vault_temp_stem(path.filename().string());
}

}  // namespace

std::string vault_temp_stem(std::string_view file_name) {
  if (file_name.size() <= kMaxStemBytes) return std::string(file_name);
  size_t cut = kMaxCutBytes;
  // Never inside a UTF-8 sequence: back off its continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(file_name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(file_name.substr(0, cut)) + "~" +
         to_hex(blake3(file_name)).substr(0, kLongStemDigits);
}

Status replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                               Overwrite overwrite, bool* in_place) {
  return write_file_atomically(target, bytes, overwrite, Durability::Flushed,
                               NewFileMode::OwnerOnly, temp_stem_of(target), in_place);
}

Status create_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                              bool* in_place) {
  return create_file_durably(target, bytes, NewFileMode::OwnerOnly, temp_stem_of(target),
                             in_place);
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
                               const std::string& stem) {
  if (!is_temp_name_after(name, stem)) return false;
  const std::filesystem::path path = directory / name;
  ZQ_ASSIGN_OR_RETURN(PathStamp stamp, read_path_stamp(path));
  if (stamp.kind != PathKind::File || stamp.links != 1) return false;
  // A name too long to take the lock suffix was never opened as a vault of its own.
  const std::string lock_name = name + std::string(kVaultLockSuffix);
  if (lock_name.size() <= kMaxFileNameBytes) {
    ZQ_ASSIGN_OR_RETURN(PathInfo own_lock, read_path_info(directory / lock_name));
    if (own_lock.kind != PathKind::Missing) return false;
  }
  return begins_like_an_envelope(path);
}

}  // namespace

Status remove_vault_leftovers(const std::filesystem::path& vault_path) {
  const std::filesystem::path directory = parent_directory(vault_path);
  const std::string stem = temp_stem_of(vault_path);
  ZQ_ASSIGN_OR_RETURN(std::vector<std::string> names, list_directory(directory));
  for (const std::string& name : names) {
    // A copy that cannot be examined or removed stays: it must not keep the vault from opening.
    const Result<bool> leftover = is_vault_leftover(directory, name, stem);
    if (leftover && *leftover) (void)remove_file(directory / name);
  }
  return ok();
}

}  // namespace zq
