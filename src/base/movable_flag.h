// MovableExclusiveFlag: an ExclusiveFlag for a member of an object that is moved while it is
// idle (a page store returned by value from its constructor, a cache moved into its database).
//
// Moving never carries the "in use" state across: the new object starts idle. Moving an object
// whose part is in use is a programming fault (a guard is held only inside one call).
#pragma once

#include "base/exclusive.h"

namespace zq {

class MovableExclusiveFlag : public ExclusiveFlag {
 public:
  MovableExclusiveFlag() = default;
  MovableExclusiveFlag(MovableExclusiveFlag&& other) : ExclusiveFlag() {
    ZQ_INVARIANT(!other.in_use(), "object moved while one of its parts is in use");
  }
  MovableExclusiveFlag& operator=(MovableExclusiveFlag&& other) {
    ZQ_INVARIANT(!in_use() && !other.in_use(), "object moved while one of its parts is in use");
    return *this;
  }
};

}  // namespace zq
