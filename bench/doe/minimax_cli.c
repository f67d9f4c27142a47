/* The minimax measure of a file of points through the C interface, for whole-process
   comparisons: doe_minimax_cli FILE N D reads N x D doubles (row-major), prints the value
   and the seconds of the call. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "anvil/QXDoE.h"

int main(int argc, char** argv) {
  FILE* f;
  double *x, value = 0;
  unsigned long n, d;
  struct timespec t0, t1;
  short ok;
  if (argc != 4) {
    fprintf(stderr, "usage: %s FILE N D\n", argv[0]);
    return 2;
  }
  n = strtoul(argv[2], NULL, 10);
  d = strtoul(argv[3], NULL, 10);
  x = malloc(n * d * sizeof(double));
  f = fopen(argv[1], "rb");
  if (!x || !f || fread(x, sizeof(double), n * d, f) != n * d) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  fclose(f);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  ok = QXDoEMeasureMinimaxInterpoint(n, d, NULL, 0, x, d, &value, 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("%.17g %.6f\n", value, (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec));
  free(x);
  return ok == 1 ? 0 : 1;
}
