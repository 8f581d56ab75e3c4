// TransactionState: which transaction, if any, a database handle is in: none, a memory snapshot
// (BEGIN on an in-memory database) or a workspace transaction holding the workspace lock.
//
// Only the state's kind lives here; BEGIN, COMMIT and ROLLBACK own what each open kind carries.
#pragma once

#include <cstdint>

namespace zq {

struct TransactionState {
  enum class Kind : uint8_t { None, MemorySnapshot, Workspace };

  Kind kind = Kind::None;

  bool is_open() const { return kind != Kind::None; }
};

}  // namespace zq
