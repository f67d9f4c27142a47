/* Incomplete tensor approximation built through the approximation builder: 3 x 3 grids
   with 4 and with 6 known nodes (the known points listed, or the holes), the known-points
   line of the log, the model through the known points and its saved copy loaded back with
   the same values; scattered points refused; a wrong "/iTA/Regularization"
   refused; the internal validation of a TA build. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"

static char log_text[1 << 18];
static size_t log_length;

static void logger(int level, const char* message, void* user) {
  size_t n = strlen(message);
  (void)level;
  (void)user;
  if (log_length + n + 2 < sizeof(log_text)) {
    memcpy(log_text + log_length, message, n);
    log_length += n;
    log_text[log_length++] = '\n';
    log_text[log_length] = 0;
  }
}

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, uint64_t n, uint64_t d, const double* x, const double* y,
                                       QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                 error);
}

static double value(const struct QXApproxModelImpl* m, const double* x) {
  double f = NAN;
  QXApproxModelCalcF(m, x, 1, &f, 1, NULL);
  return f;
}

static double grid_function(const double* x) { return 1 + x[0] + 2 * x[1] + x[0] * x[1]; }

/* The nodes of the 3 x 3 grid over {0, 1, 2}^2 flagged in mask (flat index, x0 fastest). */
static void test_three_by_three(unsigned mask, const char* proximity, const char* line) {
  double x[18], y[9];
  uint64_t n = 0;
  int g;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m;
  for (g = 0; g < 9; ++g)
    if (mask & (1u << g)) {
      x[2 * n] = g % 3;
      x[2 * n + 1] = g / 3;
      y[n] = grid_function(x + 2 * n);
      ++n;
    }
  set_option(b, "QXApprox/Technique", "iTA");
  if (proximity) set_option(b, "/iTA/ProximityTresholdMain", proximity);
  CHECK_EQ_INT(QXApproxBuilderAPISetLogger(b, logger, NULL), 1);
  log_length = 0;
  log_text[0] = 0;
  m = build(b, n, 2, x, y, &error);
  CHECK(m != NULL);
  if (!m) {
    check_error(error, 0, NULL);
  } else {
    static char info[1 << 16];
    size_t size = sizeof info, saved = 0;
    uint64_t i;
    unsigned char* bytes;
    CHECK(strstr(log_text, line) != NULL);
    if (!strstr(log_text, line)) fprintf(stderr, "%s\n", log_text);
    CHECK_EQ_INT(QXApproxModelGetInfo(m, info, &size, NULL), 1);
    CHECK(strstr(info, "\"iTA\"") != NULL);
    /* The model passes close to the known points. */
    for (i = 0; i < n; ++i) CHECK(fabs(value(m, x + 2 * i) - y[i]) < 1e-2);
    CHECK_EQ_INT(QXApproxModelSave(m, NULL, &saved, NULL), 1);
    bytes = (unsigned char*)malloc(saved);
    CHECK_EQ_INT(QXApproxModelSave(m, bytes, &saved, NULL), 1);
    {
      QXModelLoaderImpl* loader = QXApproxModelLoaderNew();
      struct QXApproxModelImpl* loaded = QXApproxModelLoaderLoad(loader, bytes, saved);
      CHECK(loaded != NULL);
      if (loaded) {
        const double at[2] = {0.7, 1.3};
        const double a = value(m, at), c = value(loaded, at);
        CHECK(memcmp(&a, &c, sizeof a) == 0);
        QXApproxModelFree(loaded, NULL);
      }
      QXApproxModelLoaderFree(loader);
    }
    free(bytes);
  }
  QXApproxModelFree(m, NULL);
  QXApproxBuilderAPIFree(b);
}

static void test_scattered_points_refused(void) {
  enum { N = 200 };
  double* x = (double*)malloc(N * 3 * sizeof(double));
  double y[N];
  unsigned s = 12345u;
  int i;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  for (i = 0; i < N * 3; ++i) {
    s = s * 1664525u + 1013904223u;
    x[i] = (double)(s >> 8) / 16777216.0;
  }
  for (i = 0; i < N; ++i) y[i] = x[3 * i] + x[3 * i + 1] * x[3 * i + 2];
  set_option(b, "QXApprox/Technique", "iTA");
  CHECK(QXApproxBuilderAPIBuild(b, N, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                &error) == NULL);
  /* The technique layer decides first; a refusal of a technique asked for by name is an
     option error of the build. */
  check_error(error, 6, NULL);
  CHECK(strstr(check_error_text,
               "Manually selected iTA technique cannot be used: The dataset given is not cartesian "
               "product of 1-dimensional subsets with reasonable number of holes.") != NULL);
  free(x);
  QXApproxBuilderAPIFree(b);
}

static void test_wrong_regularization(void) {
  double x[16], y[8];
  int g, n = 0;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  for (g = 0; g < 9; ++g)
    if (g != 4) {
      x[2 * n] = g % 3;
      x[2 * n + 1] = g / 3;
      y[n] = grid_function(x + 2 * n);
      ++n;
    }
  set_option(b, "QXApprox/Technique", "iTA");
  set_option(b, "/iTA/Regularization", "[1e-3,1e-3,1e-3]");
  CHECK(build(b, 8, 2, x, y, &error) == NULL);
  check_error(error, 6, NULL);
  CHECK(strstr(check_error_text,
               "The vector option /iTA/Regularization=[1e-3,1e-3,1e-3] has invalid size 3. Valid "
               "sizes are: 0, 1, 2.") != NULL);
  QXApproxBuilderAPIFree(b);
}

/* Internal validation of a TA or TGP build on a 6 x 5 grid holds out whole levels and
   stores its results with the model. */
static void test_tensor_internal_validation(const char* technique) {
  double x[60], y[30];
  int i;
  size_t count = 0;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m;
  for (i = 0; i < 30; ++i) {
    x[2 * i] = (double)(i % 6) / 5;
    x[2 * i + 1] = (double)(i / 6) / 4;
    y[i] = grid_function(x + 2 * i);
  }
  set_option(b, "QXApprox/Technique", technique);
  set_option(b, "QXApprox/InternalValidation", "True");
  m = build(b, 30, 2, x, y, &error);
  CHECK(m != NULL);
  if (!m) check_error(error, 0, NULL);
  CHECK_EQ_INT(QXApproxModelIVResultCount(m, &count, NULL), 1);
  CHECK(count > 0);
  QXApproxModelFree(m, NULL);
  QXApproxBuilderAPIFree(b);
}

int main(void) {
  test_tensor_internal_validation("TA");
  test_tensor_internal_validation("TGP");
  /* 4 of 9: the known points are listed (a grid that sparse is accepted only with a looser
     proximity threshold: ln 9 / ln 4 - 1 = 0.58). */
  test_three_by_three(0x1u | 0x10u | 0x20u | 0x100u, "0.6",
                      "There are known observations for the 4 out of 9 full factorial points.");
  /* 6 of 9: the holes are listed. */
  test_three_by_three(0x1ffu & ~(0x2u | 0x20u | 0x40u), NULL,
                      "There are known observations for the 6 out of 9 full factorial points.");
  test_scattered_points_refused();
  test_wrong_regularization();
  return check_summary();
}
