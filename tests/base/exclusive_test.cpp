#include <gtest/gtest.h>

#include "base/exclusive.h"

namespace zq {
namespace {

TEST(ExclusiveUse, OverlappingUseIsAnInternalFaultNotAWait) {
  ExclusiveFlag flag;
  {
    ExclusiveUse first(flag, "page cache");
    EXPECT_TRUE(flag.in_use());
    EXPECT_THROW(ExclusiveUse second(flag, "page cache"), InternalFault);
    EXPECT_TRUE(flag.in_use());  // the failed second use does not release the first
  }
  EXPECT_FALSE(flag.in_use());
  ExclusiveUse again(flag, "page cache");  // usable again once released
}

TEST(InternalFault, InvariantNamesTheCondition) {
  try {
    ZQ_INVARIANT(1 + 1 == 3, "arithmetic holds");
    FAIL() << "no fault raised";
  } catch (const InternalFault& fault) {
    EXPECT_NE(std::string(fault.what()).find("arithmetic holds"), std::string::npos);
  }
}

}  // namespace
}  // namespace zq
