#include "retrieval/upkeep_seam.h"

namespace zq {

bool table_has_retrieval_index(const Database& db, std::string_view table) {
  for (const auto& [name, index] : db.retrieval_indexes) {
    if (index.definition.table == table) return true;
  }
  return false;
}

Status maintain_retrieval_indexes(Database&, std::string_view, std::span<const std::vector<Value>>,
                                  std::span<const std::vector<Value>>) {
  return ok();
}

}  // namespace zq
