#include "retrieval/statement_seam.h"

namespace zq {
namespace {

DbError not_available() {
  return DbError::query("persistent retrieval indexes are not available in this build yet");
}

}  // namespace

Status execute_create_retrieval_index(Database&, const Statement::CreateRetrievalIndex&) {
  return fail(not_available());
}

Status execute_drop_index(Database&, const Statement::DropIndex&) {
  return fail(not_available());
}

}  // namespace zq
