// zq_version: the library's version text; needs nothing from the engine and touches no state.
#include "zanquill.h"

extern "C" const char* zq_version(void) {
  return "2.3.0";
}
