/* Piecewise-linear approximation built through the approximation builder as a C caller
   builds it: the one-input tent, the unit square with a linear function inside and outside
   the hull by mode, a constant input column dropped from the triangulation, every pair of
   "/PLA/Mode" and "/QXApprox/PLAFurthestSite" (three refused), Qhull option texts that name
   a file or ask for a trace refused, a stop during a long triangulation, and the exported
   C99 program compiled and run against the library. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "check_error.h"

static char text[1 << 16];

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* A PLA builder with the given option pairs (name, value, ..., NULL). */
static QXApproxBuilderAPI* builder(const char* const* options) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  set_option(b, "QXApprox/Technique", "PLA");
  for (; options && *options; options += 2) set_option(b, options[0], options[1]);
  return b;
}

static struct QXApproxModelImpl* build(QXApproxBuilderAPI* b, uint64_t n, uint64_t d, const double* x, const double* y,
                                       QXErrorDescriptionImpl** error) {
  return QXApproxBuilderAPIBuild(b, n, d, 1, x, d, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL,
                                 error);
}

static double value(const struct QXApproxModelImpl* m, double x0, double x1, double x2) {
  double x[3], f = 0;
  x[0] = x0;
  x[1] = x1;
  x[2] = x2;
  QXApproxModelCalcF(m, x, 1, &f, 1, NULL);
  return f;
}

static void test_tent(void) {
  const double x[5] = {0, 0.5, 1, 1.5, 2}, y[5] = {0, 0.5, 1, 0.5, 0};
  QXApproxBuilderAPI* b = builder(NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m = build(b, 5, 1, x, y, &error);
  CHECK(m != NULL);
  if (!m) check_error(error, 0, NULL);
  if (m) {
    CHECK(fabs(value(m, 0.75, 0, 0) - 0.75) <= 1e-15);
    CHECK(fabs(value(m, 1.25, 0, 0) - 0.75) <= 1e-15);
    CHECK(isnan(value(m, 2.5, 0, 0)));
  }
  QXApproxModelFree(m, NULL);
  QXApproxBuilderAPIFree(b);
}

/* The unit square's corners with y = x0 + 2 x1 (and a constant third input when asked);
   with skew the last corner moves to (1.1, 1.2), so that the four points are not on one
   circle (a furthest-site triangulation needs that). */
static struct QXApproxModelImpl* corners(const char* const* options, int constantColumn, int skew,
                                         QXErrorDescriptionImpl** error) {
  double x[4][3] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 5}}, y[4], packed[12];
  int i, j;
  const int d = constantColumn ? 3 : 2;
  QXApproxBuilderAPI* b = builder(options);
  struct QXApproxModelImpl* m;
  if (skew) {
    x[3][0] = 1.1;
    x[3][1] = 1.2;
  }
  for (i = 0; i < 4; ++i) {
    y[i] = x[i][0] + 2 * x[i][1];
    for (j = 0; j < d; ++j) packed[i * d + j] = x[i][j];
  }
  m = build(b, 4, (uint64_t)d, packed, y, error);
  QXApproxBuilderAPIFree(b);
  return m;
}

static struct QXApproxModelImpl* square(const char* const* options, int constantColumn,
                                        QXErrorDescriptionImpl** error) {
  return corners(options, constantColumn, 0, error);
}

static void test_square(void) {
  static const char* const classic[] = {"/PLA/Mode", "classic", NULL};
  static const char* const extrapolate[] = {"/PLA/Mode", "extrapolate", NULL};
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m = square(NULL, 0, &error);
  double p[2] = {0.25, 0.5}, g[2] = {0, 0};
  CHECK(m != NULL);
  if (m) {
    CHECK(fabs(value(m, 0.25, 0.5, 0) - 1.25) <= 1e-15);
    CHECK_EQ_INT(QXApproxModelCalcGrad(m, p, 1, g, 1, 0, NULL), 1);
    CHECK(fabs(g[0] - 1) <= 1e-14 && fabs(g[1] - 2) <= 1e-14);
  }
  QXApproxModelFree(m, NULL);
  m = square(classic, 0, &error);
  CHECK(m != NULL && isnan(value(m, 2, 2, 0)));
  QXApproxModelFree(m, NULL);
  m = square(extrapolate, 0, &error);
  CHECK(m != NULL && fabs(value(m, 2, 2, 0) - 6) <= 1e-13);
  QXApproxModelFree(m, NULL);
  /* A constant column is left out of the triangulation; the model ignores that input. */
  m = square(NULL, 1, &error);
  CHECK(m != NULL);
  if (m) {
    double x[3] = {0.25, 0.5, 123}, g3[3];
    CHECK(fabs(value(m, 0.25, 0.5, -7) - 1.25) <= 1e-15);
    CHECK_EQ_INT(QXApproxModelCalcGrad(m, x, 1, g3, 1, 0, NULL), 1);
    CHECK(fabs(g3[1] - 2) <= 1e-14 && g3[2] == 0);
  }
  QXApproxModelFree(m, NULL);
}

static void test_modes(void) {
  static const char* const modes[] = {"auto", "classic", "extrapolate", "convex_hull"};
  static const char* const sites[] = {"False", "Auto", "True"};
  /* 1 refused; else whether a point beyond the hull gets a value. */
  static const int outcome[4][3] = {{2, 2, 0}, {0, 0, 1}, {2, 2, 1}, {1, 0, 0}};
  size_t i, j;
  for (i = 0; i < 4; ++i)
    for (j = 0; j < 3; ++j) {
      const char* options[] = {"/PLA/Mode", modes[i], "/QXApprox/PLAFurthestSite", sites[j], NULL};
      QXErrorDescriptionImpl* error = NULL;
      struct QXApproxModelImpl* m = corners(options, 0, 1, &error);
      if (outcome[i][j] == 1) {
        char want[256];
        CHECK(m == NULL);
        check_error(error, 6, NULL);
        snprintf(want, sizeof want, "Incompatible options: /PLA/FurthestSite=%s while /PLA/Mode=%s",
                 j == 0 ? "False" : "True", modes[i]);
        if (!strstr(check_error_text, want)) fprintf(stderr, "  %s/%s: %s\n", modes[i], sites[j], check_error_text);
        CHECK(strstr(check_error_text, want) != NULL);
        continue;
      }
      CHECK(m != NULL);
      if (!m) {
        check_error(error, 0, NULL);
        continue;
      }
      /* The furthest-site triangulation of four corners covers their hull too. */
      CHECK(fabs(value(m, 0.25, 0.5, 0) - 1.25) <= 1e-14);
      CHECK(isnan(value(m, 2, 2, 0)) == (outcome[i][j] == 0));
      QXApproxModelFree(m, NULL);
    }
}

static void test_qhull_option_texts(void) {
  static const char* const names[] = {"/QXApprox/PLAQhullOptions", "/PLA/QhullOptions"};
  static const char* const texts[] = {"Qt T4", "Qt TO out.txt", "Qt /tmp/x"};
  size_t i, j;
  for (i = 0; i < 2; ++i)
    for (j = 0; j < 3; ++j) {
      QXApproxBuilderAPI* b = builder(NULL);
      QXOptionsManagerImpl* m = NULL;
      QXErrorDescriptionImpl* error = NULL;
      const double x[8] = {0, 0, 1, 0, 0, 1, 1, 1}, y[4] = {0, 1, 2, 3};
      struct QXApproxModelImpl* model;
      CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
      /* The public option refuses the text when it is set; the internal one at the build. */
      if (QXOptionsManagerSetOption(m, names[i], texts[j]) != 1) {
        CHECK_EQ_INT((int)i, 0);
        QXApproxBuilderAPIFree(b);
        continue;
      }
      model = build(b, 4, 2, x, y, &error);
      CHECK(model == NULL);
      check_error(error, 6, NULL);
      CHECK(strstr(check_error_text, "is not accepted") != NULL);
      QXApproxModelFree(model, NULL);
      QXApproxBuilderAPIFree(b);
    }
}

static int polls;
static short stop_after_a_while(void* user) {
  (void)user;
  return (short)(++polls < 3);
}

static void test_stop(void) {
  const uint64_t n = 100000, d = 4;
  double* x = (double*)malloc(n * d * sizeof(double));
  double* y = (double*)malloc(n * sizeof(double));
  QXApproxBuilderAPI* b = builder(NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m;
  uint64_t i, j;
  uint32_t s = 12345;
  for (i = 0; i < n; ++i) {
    y[i] = 0;
    for (j = 0; j < d; ++j) {
      s = s * 1664525u + 1013904223u;
      x[i * d + j] = (double)(s >> 8) / 16777216.0;
      y[i] += x[i * d + j];
    }
  }
  set_option(b, "/HDA/HDA/~ProgressIsAbortedRequetstsTimeout", "0");
  CHECK_EQ_INT(QXApproxBuilderAPISetWatcher(b, stop_after_a_while, NULL), 1);
  m = build(b, n, d, x, y, &error);
  CHECK(m == NULL);
  check_error(error, 7, NULL);
  /* The stop reached the triangulation, which ended at once. */
  CHECK(strstr(check_error_text, "Interrupted by user!") != NULL);
  QXApproxModelFree(m, NULL);
  QXApproxBuilderAPIFree(b);
  free(x);
  free(y);
}

/* The exported C99 program run on points inside simplices, on faces, at vertices and
   beyond the hull (extrapolated) gives the library's values. */
static void test_exported_program(void) {
  static const char* const extrapolate[] = {"/PLA/Mode", "extrapolate", NULL};
  static const double points[][2] = {{0.25, 0.5}, {0.5, 0.5}, {1, 0}, {0.9, 0.05}, {2, 2}, {-1, 0.5}, {0.5, -3}};
  const size_t count = sizeof points / sizeof *points;
  char dir[] = "/tmp/pla-capi-XXXXXX", path[256], command[1024];
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* m = square(extrapolate, 0, &error);
  size_t size = 0, k;
  char* code;
  FILE* f;
  CHECK(m != NULL);
  if (!m || !mkdtemp(dir)) return;
  CHECK_EQ_INT(QXApproxModelExportTo(m, QXApproxExportedFormatC99Program, "pla", NULL, NULL, &size, NULL, NULL), 1);
  code = (char*)malloc(size);
  CHECK_EQ_INT(QXApproxModelExportTo(m, QXApproxExportedFormatC99Program, "pla", NULL, code, &size, NULL, NULL), 1);
  snprintf(path, sizeof path, "%s/pla.c", dir);
  f = fopen(path, "w");
  fputs(code, f);
  fclose(f);
  free(code);
  snprintf(path, sizeof path, "%s/points.csv", dir);
  f = fopen(path, "w");
  for (k = 0; k < count; ++k) fprintf(f, "%.17g,%.17g\n", points[k][0], points[k][1]);
  fclose(f);
  snprintf(command, sizeof command, "cd %s && gcc -std=c99 -O1 -o pla pla.c -lm 2>&1 && ./pla points.csv", dir);
  f = popen(command, "r");
  for (k = 0; k < count && f; ++k) {
    double got = NAN;
    if (fscanf(f, "%lf", &got) != 1) break;
    CHECK(fabs(got - value(m, points[k][0], points[k][1], 0)) <= 1e-12);
  }
  CHECK_EQ_INT((int)k, (int)count);
  if (f) pclose(f);
  snprintf(command, sizeof command, "rm -rf %s", dir);
  CHECK_EQ_INT(system(command), 0);
  /* The Octave and C# texts are written too. */
  size = 0;
  CHECK_EQ_INT(QXApproxModelExportTo(m, QXApproxExportedFormatOctave, "pla", NULL, NULL, &size, NULL, NULL), 1);
  size = 0;
  CHECK_EQ_INT(QXApproxModelExportTo(m, QXApproxExportedFormatCSharpSource, "pla", NULL, NULL, &size, NULL, NULL), 1);
  QXApproxModelFree(m, NULL);
}

int main(void) {
  test_tent();
  test_square();
  test_modes();
  test_qhull_option_texts();
  test_exported_program();
  test_stop();
  (void)text;
  return check_summary();
}
