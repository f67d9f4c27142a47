/* Trainings that keep what they have trained when an allocation fails: HDA and HDAGP (100
   points in 3 inputs) and GBRT (300 points), one thread, in which the k-th allocation of at
   least n doubles fails. Each build either ends with code 12, or returns a model; a model
   that differs from the one trained without the failure (in its value at the centre, or in
   the bytes of its model section) comes with a warning line that names the failure. HDA
   and HDAGP return a less-trained model for a failure in the middle of their training
   (their tuning phases stop), GBRT a model without its own points in its learning sample
   for a failure while it composes that sample; a failure outside those phases (HDAGP's GP
   part, GBRT's allocations of n doubles before its boosting or after its model exists)
   ends the build with code 12.
   The failure is injected by this program's own posix_memalign (allocation_hook.h). */
#define _GNU_SOURCE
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
  int built, warned, warnings;
  long allocations;
  char lastWarning[512];
  double f;
  size_t saved;
  short code;
  char message[512], warning[512];
} Build;

/* A warning that names the failed allocation: its exception's text, or "low memory" (the
   Hessian phase of HDA says "Can't use HP-algorithm: low memory"). */
static int names_the_failure(const char* text) {
  return strstr(text, "std::bad_alloc") != NULL || strstr(text, "low memory") != NULL;
}

static void logger(int level, const char* text, void* userData) {
  Build* b = (Build*)userData;
  if (level == 2) {
    ++b->warnings;
    strncpy(b->lastWarning, text, sizeof b->lastWarning - 1);
  }
  if (level == 2 && names_the_failure(text) && !b->warned) {
    b->warned = 1;
    strncpy(b->warning, text, sizeof b->warning - 1);
  }
}

/* With count set, b->allocations receives the allocations of n doubles the training made. */
static void build(const char* technique, unsigned n, int count, Build* b) {
  static const double at[3] = {0.5, 0.5, 0.5};
  QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(NULL, NULL);
  QXOptionsManagerImpl* options = NULL;
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  memset(b, 0, sizeof *b);
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(builder, &options), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/Technique", technique), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXApprox/MaxParallel", "1"), 1);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(builder, logger, b), 1);
  if (count) arm(n * sizeof(double), 0);
  model = QXApproxBuilderAPIBuild(builder, n, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL,
                                  NULL, &error);
  if (count) {
    long failures;
    disarm(&b->allocations, &failures);
  }
  if (model) {
    b->built = 1;
    CHECK_EQ_INT(QXApproxModelCalcF(model, at, 1, &b->f, 1, NULL), 1);
    /* The model section alone: the information's stamp varies from build to build. */
    CHECK_EQ_INT(QXApproxModelSelectiveSave(model, NULL, &b->saved, 1, NULL), 1);
    QXApproxModelFree(model, NULL);
  } else {
    size_t size = sizeof b->message;
    CHECK_EQ_INT(QXErrorDescriptionGetErrorCode(error, &b->code), 1);
    if (!QXErrorDescriptionGetMessage(error, b->message, &size)) b->message[0] = '\0';
    QXErrorDescriptionFree(error);
  }
  QXApproxBuilderAPIFree(builder);
}

typedef struct Tally {
  int lessTrained, otherBytes, same, refused;
} Tally;

/* The build with the k-th counted allocation failing, judged against the plain one. */
static void fail_one(const char* technique, unsigned n, long k, const Build* plain, Tally* t) {
  Build b;
  long counted, failures;
  arm(n * sizeof(double), k);
  build(technique, n, 0, &b);
  disarm(&counted, &failures);
  CHECK_EQ_INT(failures, 1);
  if (!b.built) {
    ++t->refused;
    CHECK_EQ_INT(b.code, 12);
    fprintf(stderr, "  %s, allocation %ld failing: no model (code %d: %s)\n", technique, k, b.code, b.message);
    return;
  }
  if (b.f != plain->f)
    ++t->lessTrained;
  else if (b.saved != plain->saved)
    ++t->otherBytes;
  else
    ++t->same;
  fprintf(stderr, "  %s, allocation %ld failing: f(0.5) = %.17g, %zu bytes of model; warning: %s\n", technique, k, b.f,
          b.saved, b.warned ? b.warning : "none");
  if (!b.warned && b.warnings > 0) fprintf(stderr, "    %d other warnings, the last: %s\n", b.warnings, b.lastWarning);
  if (b.f != plain->f || b.saved != plain->saved) CHECK(b.warned);
}

int main(void) {
  /* The sample's size; all = 1: every counted allocation fails in turn, else the one half
     into the training and one near its end. */
  static const struct {
    const char* technique;
    unsigned n;
    int all;
  } cases[] = {{"HDA", 100, 0}, {"HDAGP", 100, 0}, {"GBRT", N, 1}};
  size_t c;
  allocation_sample(x, y, N);
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const char* technique = cases[c].technique;
    const unsigned n = cases[c].n;
    Build plain, counted;
    Tally t;
    long large, k;
    memset(&t, 0, sizeof t);
    /* The build without a failure, then the same counting the allocations of n doubles it
       makes (the first build of a kind also makes the allocations done once per process). */
    build(technique, n, 0, &plain);
    build(technique, n, 1, &counted);
    large = counted.allocations;
    CHECK(plain.built);
    CHECK(!plain.warned);
    CHECK(counted.built && counted.f == plain.f && counted.saved == plain.saved);
    fprintf(stderr, "  %s, %u points: f(0.5) = %.17g, %zu bytes of model; %ld allocations of at least %zu bytes\n",
            technique, n, plain.f, plain.saved, large, n * sizeof(double));
    CHECK(large >= 4);
    if (cases[c].all) {
      for (k = 1; k <= large; ++k) fail_one(technique, n, k, &plain, &t);
    } else {
      fail_one(technique, n, large / 2, &plain, &t);
      /* After the tuning phases (HDAGP: in its GP part). */
      fail_one(technique, n, large - 10, &plain, &t);
    }
    fprintf(stderr, "  %s: %d less-trained models, %d of other bytes alone, %d alike, %d refused\n", technique,
            t.lessTrained, t.otherBytes, t.same, t.refused);
    if (strcmp(technique, "GBRT") == 0)
      CHECK(t.otherBytes >= 1);
    else
      CHECK(t.lessTrained >= 1);
    CHECK(t.refused >= 1);
  }
  return check_summary();
}
