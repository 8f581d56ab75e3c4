/* A small host program: loads the library through its public header and shows what it can do.
 * It grows as the exports land. */
#include <stdio.h>

#include "zanquill.h"

int main(void) {
  printf("ZanQuill %s\n", zq_version());
  return 0;
}
