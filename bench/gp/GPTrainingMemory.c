/* One dense Gaussian-process training through the builder's C function: n points in 3
   inputs (a fixed pseudo-random design, y = 1 + 0.1 sin(3 x1) cos(2 x2) + 0.05 x3^2),
   "QXApprox/Technique" "GP" at its defaults on the given number of processors. Prints
   f(0.5, 0.5, 0.5), or the build's code and message, for scripts/bench-gp-memory.sh, which
   measures the process's peak memory around it. Built with COUNT_FAILED_ALLOCATIONS
   (gp_training_memory_counted) it also counts the failed allocations of the library's
   matrix storage, through a posix_memalign of its own (which hides them from heaptrack).
     gp_training_memory <n> [processors] */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"

static long failures = -1;

#ifdef COUNT_FAILED_ALLOCATIONS
/* The library's matrix storage allocates through posix_memalign: its failures are counted. */
int posix_memalign(void** memory, size_t alignment, size_t size) __attribute__((visibility("default")));
int posix_memalign(void** memory, size_t alignment, size_t size) {
  void* p = memalign(alignment, size ? size : 1);
  if (!p) {
    __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
    return ENOMEM;
  }
  *memory = p;
  return 0;
}
#endif

static int set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  return QXApproxBuilderAPIGetOptionsManager(b, &m) && QXOptionsManagerSetOption(m, name, value);
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 300;
  const char* processors = argc > 2 ? argv[2] : "2";
  static const double at[3] = {0.5, 0.5, 0.5};
  double* x;
  double* y;
  double f = 0;
  unsigned long s = 12345;
  int i, k;
  QXErrorDescriptionImpl* error = NULL;
  QXApproxBuilderAPI* b;
  struct QXApproxModelImpl* model;
  if (n < 1) return 2;
#ifdef COUNT_FAILED_ALLOCATIONS
  failures = 0;
#endif
  x = malloc(sizeof(double) * 3 * (size_t)n);
  y = malloc(sizeof(double) * (size_t)n);
  if (!x || !y) return 2;
  for (i = 0; i < n; ++i) {
    for (k = 0; k < 3; ++k) {
      s = s * 6364136223846793005ul + 1442695040888963407ul;
      x[3 * i + k] = (double)(s >> 11) / 9007199254740992.0;
    }
    y[i] = 1.0 + 0.1 * sin(3 * x[3 * i]) * cos(2 * x[3 * i + 1]) + 0.05 * x[3 * i + 2] * x[3 * i + 2];
  }
  b = QXApproxBuilderAPINew(NULL, NULL);
  if (!b || !set_option(b, "QXApprox/Technique", "GP") || !set_option(b, "QXApprox/MaxParallel", processors)) return 2;
  model = QXApproxBuilderAPIBuild(b, (uint64_t)n, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0,
                                  NULL, NULL, &error);
  if (!model) {
    short code = 0;
    char message[1024];
    size_t size = sizeof message;
    QXErrorDescriptionGetErrorCode(error, &code);
    if (!QXErrorDescriptionGetMessage(error, message, &size)) message[0] = '\0';
    if (failures >= 0)
      printf("n = %d: code %d: %s (failed matrix allocations: %ld)\n", n, code, message, failures);
    else
      printf("n = %d: code %d: %s\n", n, code, message);
    return 1;
  }
  QXApproxModelCalcF(model, at, 1, &f, 1, NULL);
  printf("n = %d: f(0.5) = %.17g\n", n, f);
  QXApproxModelFree(model, NULL);
  QXApproxBuilderAPIFree(b);
  free(x);
  free(y);
  return 0;
}
