// Placeholder for the index build until it lands: every build fails, so no catalog that lists
// a retrieval index loads yet.
#include "retrieval/index_build.h"
namespace zq {
Result<PersistentRetrievalIndex> build_retrieval_index(PageCache&, const BlobStore&, const TableMap&,
                                                       const RetrievalIndexDefinition&, uint64_t) {
  return fail(DbError::schema("stub"));
}
}  // namespace zq
