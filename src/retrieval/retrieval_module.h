// The retrieval module as the database's RetrievalHooks (db/retrieval_hooks.h): the catalog
// steps of retrieval/catalog_seam.h, the upkeep of retrieval/upkeep_seam.h and the statements of
// retrieval/statement_seam.h behind the interface the database declares.
//
// Every program that opens a database installs it first; until then each retrieval step of a
// database raises an internal fault. The opening exports of the shared library and the vault's
// open and create call install_retrieval_module themselves, so a host program needs nothing.
#pragma once

namespace zq {

// Installs the module's hooks for the whole process, the first call only; every later call only
// reads. Cheap and idempotent; safe from any thread.
void install_retrieval_module();

}  // namespace zq
