/* Warm-up and shut-down of the worker pool through the public header. */
#include "anvil/QXCore.h"
#include "check.h"

int main(void) {
  CHECK_EQ_INT(QXWarmUp(), 1);
  CHECK_EQ_INT(QXWarmUp(), 1);
  /* Shut-down is final and may be repeated; warming up afterwards still answers. */
  QXShutDown();
  QXShutDown();
  CHECK_EQ_INT(QXWarmUp(), 1);
  return check_summary();
}
