// Applying a row write to one persistent retrieval index: the old images of the written rows
// become the documents that leave it, the new images the documents that arrive, and documents
// whose digest did not change are neither removed nor added again. Only the index changes; the
// table was written before.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/persistent_index.h"
#include "retrieval/index_build.h"
#include "storage/value.h"

namespace zq {

// The IDs, ascending, held by both maps with equal document hashes.
std::vector<int64_t> unchanged_source_ids(const std::map<int64_t, SourceDocument>& leaving,
                                          const std::map<int64_t, SourceDocument>& arriving);

// Takes the old rows out of the index and puts the new rows in (each row its values in table
// column order); when anything changed, sets generation to `new_generation` and pending_write.
// A leaving row the index does not hold as it stands is Corruption "persistent retrieval:
// mutation source does not match the current index"; a repeated arriving ID is Schema
// "duplicate persistent retrieval ID"; the source document and budget errors pass through.
// A failure after the first removal can leave the index partly changed: callers run inside a
// transaction whose rollback restores it.
Status apply_retrieval_mutation(PersistentRetrievalIndex& index,
                                std::span<const std::string> column_names,
                                std::span<const std::vector<Value>> old_rows,
                                std::span<const std::vector<Value>> new_rows,
                                uint64_t new_generation);

}  // namespace zq
