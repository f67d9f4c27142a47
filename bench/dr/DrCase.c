/* One case of the reduction benchmark as a whole command:
     dr_case fit <sample file> <threads>      builds by dimension (k = 5, "PCA")
     dr_case batch <sample file> <threads>    builds on the first 10^4 points, then
                                              compresses and decompresses every point in
                                              one batch each
   The sample file holds rows x 50 doubles (little-endian, row after row) behind two
   64-bit counts. threads 0 means all. Prints the times of the computation (fit_ms,
   batch_ms) and the reconstruction RMS over every entry. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "anvil/QXDR.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  FILE* f;
  uint64_t rows = 0, cols = 0;
  double *x, *c, *r, t0, t1, t2, sum = 0;
  size_t i, train;
  QXDRBuilderAPI* b;
  QXOptionsManagerImpl* o = NULL;
  struct QXDRModelImpl* m;
  QXErrorDescriptionImpl* e = NULL;
  if (argc != 4) return 2;
  f = fopen(argv[2], "rb");
  if (!f || fread(&rows, 8, 1, f) != 1 || fread(&cols, 8, 1, f) != 1) return 2;
  x = malloc(rows * cols * sizeof(double));
  if (!x || fread(x, sizeof(double), rows * cols, f) != rows * cols) return 2;
  fclose(f);
  b = QXDRBuilderAPINew(NULL, NULL);
  QXDRBuilderAPIGetOptionsManager(b, &o);
  QXOptionsManagerSetOption(o, "QXDR/Technique", "PCA");
  QXOptionsManagerSetOption(o, "QXDR/MaxParallel", argv[3]);
  train = strcmp(argv[1], "fit") == 0 ? rows : (rows < 10000 ? rows : 10000);
  t0 = now_ms();
  m = QXDRBuilderAPIBuildByDim(b, cols, 5, train, x, cols, 1, NULL, NULL, &e);
  t1 = now_ms();
  if (!m) return 3;
  c = malloc(rows * 5 * sizeof(double));
  r = malloc(rows * cols * sizeof(double));
  if (!c || !r) return 2;
  if (strcmp(argv[1], "fit") == 0) {
    for (i = 0; i < rows; ++i) {
      QXDRModelCompress(m, x + i * cols, 1, c, 1, 5, NULL);
      QXDRModelDecompress(m, c, 1, r + i * cols, 1, 5, NULL);
    }
    t2 = t1;
  } else {
    t1 = now_ms();
    if (!QXDRModelBatchCalc(m, "compress", rows, 5, x, cols, 1, c, 5, 1, 0, NULL) ||
        !QXDRModelBatchCalc(m, "decompress", rows, 5, c, 5, 1, r, cols, 1, 0, NULL))
      return 3;
    t2 = now_ms();
  }
  for (i = 0; i < rows * cols; ++i) sum += (x[i] - r[i]) * (x[i] - r[i]);
  if (strcmp(argv[1], "fit") == 0)
    printf("fit_ms=%.3f rms=%.17g\n", t1 - t0, sqrt(sum / (double)(rows * cols)));
  else
    printf("batch_ms=%.3f rms=%.17g\n", t2 - t1, sqrt(sum / (double)(rows * cols)));
  QXDRModelFree(m, NULL);
  QXDRBuilderAPIFree(b);
  free(x);
  free(c);
  free(r);
  return 0;
}
