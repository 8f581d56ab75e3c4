// zq_version: the one export that needs nothing from the engine.
#include "zanquill.h"

extern "C" const char* zq_version(void) {
  return "2.3.0";
}
