#include "retrieval/catalog_seam.h"

#include "base/fault.h"

namespace zq {

Status publish_retrieval_indexes(Database& db) {
  ZQ_INVARIANT(db.retrieval_indexes.empty(), "no persistent retrieval index exists yet");
  return ok();
}

}  // namespace zq
