// Fuzzes import_image, the reader of whole single-file images from untrusted bytes (zq_import,
// the vault's plaintext): an import either fails with an error or yields a database whose every
// table can be walked, reported on and exported again without a fault, and whose export imports
// again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "db/image/image.h"
#include "db/catalog/status_report.h"
#include "db/access/table_scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto db = zq::import_image(std::span<const uint8_t>(data, size));
  if (!db) return 0;
  for (const auto& [name, table] : db->tables) {
    (void)zq::scan_table_chain(*db, name, std::nullopt, nullptr);
  }
  (void)zq::build_inspect_report(*db);
  auto image = zq::export_image(*db);
  if (image && !zq::import_image(*image)) __builtin_trap();
  return 0;
}
