/* A dense Gaussian-process training (300 points in 3 inputs, "QXApprox/Technique" "GP",
   two processors) in which one allocation of an n x n matrix fails: wherever in the
   training it fails, the build ends without a model, with code 12 and its message; it
   never takes the failure for a bad likelihood value and trains another model.
   The failure is injected by this program's own posix_memalign (allocation_hook.h), which
   the library's matrix storage calls: it counts the allocations of at least n * n doubles
   and fails the k-th. */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXOptionsManager.h"
#include "allocation_hook.h"
#include "check.h"

#define N 300

static double x[N * 3], y[N];

typedef struct Build {
  int built;
  double f;
  short code;
  char message[512];
} Build;

static void build(Build* b) {
  static const double at[3] = {0.5, 0.5, 0.5};
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  memset(b, 0, sizeof *b);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &options), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/Technique", "GP"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/MaxParallel", "2"), 1);
  model = QXApproxBuilderAPIBuild(builder, N, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error);
  if (model) {
    b->built = 1;
    CHECK_EQ_INT(QXApproxModelCalcF(model, at, 1, &b->f, 1, NULL), 1);
    QXApproxModelFree(model, NULL);
  } else {
    size_t size = sizeof b->message;
    CHECK_EQ_INT(QXErrorDescriptionGetErrorCode(error, &b->code), 1);
    if (!QXErrorDescriptionGetMessage(error, b->message, &size)) b->message[0] = '\0';
    QXErrorDescriptionFree(error);
  }
  QXApproxBuilderAPIFree(builder);
}

int main(void) {
  const size_t square = (size_t)N * N * sizeof(double);
  Build plain, counted, failing;
  long large = 0, failures = 0, k;
  size_t c;
  allocation_sample(x, y, N);
  build(&plain);
  CHECK(plain.built);
  /* The allocations of n x n matrices a training makes; counting them changes nothing. */
  arm(square, 0);
  build(&counted);
  disarm(&large, &failures);
  CHECK(counted.built && counted.f == plain.f);
  fprintf(stderr, "  f(0.5) = %.17g; %ld allocations of at least %zu bytes\n", plain.f, large, square);
  CHECK(large >= 8);
  {
    const long at[] = {1, large / 8, large / 2, 3 * large / 4};
    for (c = 0; c < sizeof at / sizeof at[0]; ++c) {
      k = at[c];
      arm(square, k);
      build(&failing);
      disarm(&large, &failures);
      fprintf(stderr, "  allocation %ld failing: %s (code %d: %s)\n", k, failing.built ? "a model" : "no model",
              failing.code, failing.message);
      if (failing.built) fprintf(stderr, "    f(0.5) = %.17g\n", failing.f);
      CHECK_EQ_INT(failures, 1);
      CHECK(!failing.built);
      CHECK_EQ_INT(failing.code, 12);
      CHECK(strcmp(failing.message, "Out of memory error: please consider reducing training dataset size.") == 0 ||
            strcmp(failing.message, "Out of memory.") == 0);
    }
  }
  return check_summary();
}
