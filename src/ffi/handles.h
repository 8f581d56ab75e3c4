// The objects behind the opaque handles of the public header. A handle is a heap object the
// caller owns from the export that returns it until its close; the exports check a handle for
// NULL only, since nothing records which handles are live.
//
// Owns nothing beyond the engine object it wraps. Never shared between handles, never
// reference-counted.
#pragma once

#include <memory>
#include <utility>

#include "db/database.h"
#include "db/statement_api/prepared_statement.h"
#include "encryption/vault_handle.h"

struct ZqDatabase {
  explicit ZqDatabase(zq::Database database) : db(std::move(database)) {}
  zq::Database db;
};

struct ZqStatement {
  zq::PreparedStatement prepared;
};

struct ZqVault {
  std::unique_ptr<zq::VaultHandle> handle;
};
