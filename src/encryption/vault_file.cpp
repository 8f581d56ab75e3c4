#include "encryption/vault_file.h"

#include "encryption/envelope.h"
#include "platform/durable.h"
#include "platform/file.h"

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
                               NewFileMode::OwnerOnly);
}

}  // namespace zq
