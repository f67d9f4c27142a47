/* The extremes of models over a domain through the public header: models whose extremes
   are known (a plane's at opposite corners of the box, a paraboloid's minimum inside and
   its maximum at a corner, a Gaussian process through a plane's grid at its corners), the
   domain taken from the stored training sample, given in either order, with a discrete
   input given by its levels or a fixed input, a categorical input's levels, and the
   argument errors, and a tree ensemble's extremes, whose values many points share, the
   same bits in two calls and on one, four and fifteen threads (processes of this
   program). */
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
#include "thread_runs.h"

static void set_option(QXApproxBuilderAPI* b, const char* name, const char* value) {
  QXOptionsManagerImpl* m = NULL;
  CHECK_EQ_INT(QXApproxBuilderAPIGetOptionsManager(b, &m), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(m, name, value), 1);
}

/* A response surface of the given type over a k-by-k grid of [0, top]^2, the second input
   categorical when asked. */
static struct QXApproxModelImpl* surface(const char* type, int k, double top, double (*f)(const double*),
                                         int categorical) {
  double x[64][2], y[64];
  int i, j;
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  QXErrorDescriptionImpl* error = NULL;
  struct QXApproxModelImpl* model;
  for (i = 0; i < k; ++i)
    for (j = 0; j < k; ++j) {
      x[k * i + j][0] = top * i / (k - 1);
      x[k * i + j][1] = top * j / (k - 1);
      y[k * i + j] = f(x[k * i + j]);
    }
  if (strcmp(type, "GP") == 0) {
    set_option(b, "QXApprox/Technique", "GP");
  } else {
    set_option(b, "QXApprox/Technique", "RSM");
    set_option(b, "QXApprox/RSMType", type);
    set_option(b, "QXApprox/RSMFeatureSelection", "LS");
  }
  if (categorical) set_option(b, "QXApprox/CategoricalVariables", "[1]");
  model = QXApproxBuilderAPIBuild(b, (uint64_t)(k * k), 2, 1, &x[0][0], 2, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0,
                                  NULL, 0, 0, NULL, NULL, &error);
  CHECK(model != NULL);
  if (!model) check_error(error, 0, NULL);
  QXApproxBuilderAPIFree(b);
  return model;
}

static double plane(const double* x) { return 1 + 2 * x[0] - 3 * x[1]; }
static double bowl(const double* x) { return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] - 0.6) * (x[1] - 0.6); }

/* Rows of the result of a one-output model of two inputs: {x0, x1, min}, {x0, x1, max}. */
struct Expected {
  double point[2][3];
  double tolerance; /* of the coordinates; the values within 1e-9 */
};

static void check_rows(const double* result, const struct Expected* e) {
  int r, k;
  for (r = 0; r < 2; ++r)
    for (k = 0; k < 3; ++k) {
      const double tolerance = k == 2 ? 1e-9 : e->tolerance;
      CHECK(fabs(result[3 * r + k] - e->point[r][k]) <= tolerance);
      if (!(fabs(result[3 * r + k] - e->point[r][k]) <= tolerance))
        fprintf(stderr, "  row %d entry %d: %.17g, expected %.17g\n", r, k, result[3 * r + k], e->point[r][k]);
    }
}

static void test_plane(void) {
  struct QXApproxModelImpl* model = surface("Linear", 3, 2.0, plane, 0);
  static const struct Expected corners = {{{0, 2, -5}, {2, 0, 5}}, 1e-9};
  double result[6];
  QXErrorDescriptionImpl* error = (QXErrorDescriptionImpl*)1;
  if (!model) return;
  /* The domain of the stored training inputs, [0, 2]^2. */
  CHECK_EQ_INT(QXApproxFindModelExtrema(model, NULL, NULL, result, 3, 1, &error), 1);
  CHECK(error == NULL);
  check_rows(result, &corners);
  /* Bounds in either order; bounds without offsets are not used. */
  {
    static const double bounds[4] = {2, 0, 0, 2};
    static const uint64_t offsets[3] = {0, 2, 4};
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, offsets, result, 3, 1, NULL), 1);
    check_rows(result, &corners);
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, NULL, result, 3, 1, NULL), 1);
    check_rows(result, &corners);
  }
  /* x0 given three values (only those are tried) and x1 one (fixed); the result in a
     strided, column-like layout: rows 1 apart, entries 2 apart. */
  {
    static const double bounds[4] = {1.5, 0.5, 1, 0.25};
    static const uint64_t offsets[3] = {0, 3, 4};
    static const struct Expected levels = {{{0.5, 0.25, 1.25}, {1.5, 0.25, 3.25}}, 0.0};
    double strided[6], rows[6];
    int r, k;
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, offsets, strided, 1, 2, &error), 1);
    for (r = 0; r < 2; ++r)
      for (k = 0; k < 3; ++k) rows[3 * r + k] = strided[r + 2 * k];
    check_rows(rows, &levels);
  }
  /* An infinite bound fixes the input at the first value. */
  {
    const double bounds[4] = {0, 2, 1, INFINITY};
    static const uint64_t offsets[3] = {0, 2, 4};
    static const struct Expected fixed = {{{0, 1, -2}, {2, 1, 2}}, 1e-9};
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, offsets, result, 3, 1, NULL), 1);
    check_rows(result, &fixed);
  }
  /* Argument errors, in the order of the checks. */
  {
    const double bounds[4] = {0, NAN, 0, 2};
    static const uint64_t offsets[3] = {0, 2, 4}, decreasing[3] = {0, 3, 2};
    CHECK_EQ_INT(QXApproxFindModelExtrema(NULL, bounds, offsets, NULL, 3, 1, &error), 0);
    check_error(error, 10, "NULL pointer to output data.");
    CHECK_EQ_INT(QXApproxFindModelExtrema(NULL, bounds, offsets, result, 3, 1, &error), 0);
    check_error(error, 10, "NULL pointer to the model.");
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, decreasing, result, 3, 1, &error), 0);
    check_error(error, 10, "The bound offsets decrease at input #1.");
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, offsets, result, 3, 1, &error), 0);
    check_error(error, 10, "NaN must not be used as bound value.");
    CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, offsets, result, 3, 1, NULL), 0);
  }
  QXApproxModelFree(model, NULL);
}

static void test_bowl(void) {
  /* The minimum 0 at (0.3, 0.6) inside the box is found by the refinement; the maximum
     0.85 lies at the corner (1, 0). */
  struct QXApproxModelImpl* model = surface("Quadratic", 5, 1.0, bowl, 0);
  static const struct Expected bowl_extremes = {{{0.3, 0.6, 0}, {1, 0, 0.85}}, 1e-5};
  double result[6];
  if (!model) return;
  CHECK_EQ_INT(QXApproxFindModelExtrema(model, NULL, NULL, result, 3, 1, NULL), 1);
  check_rows(result, &bowl_extremes);
  QXApproxModelFree(model, NULL);
}

static void test_categorical_input(void) {
  /* The plane with x1 categorical, levels {0, 1, 2}: the model's levels by default; given
     values are kept only where they are levels. */
  struct QXApproxModelImpl* model = surface("Linear", 3, 2.0, plane, 1);
  static const struct Expected all = {{{0, 2, -5}, {2, 0, 5}}, 1e-9};
  static const struct Expected one = {{{0, 1, -2}, {2, 1, 2}}, 1e-9};
  static const double bounds[4] = {7, 1, 1, 7};
  static const uint64_t matching[3] = {0, 0, 3}, none[3] = {3, 3, 4};
  double result[6];
  QXErrorDescriptionImpl* error = NULL;
  if (!model) return;
  CHECK_EQ_INT(QXApproxFindModelExtrema(model, NULL, NULL, result, 3, 1, &error), 1);
  check_rows(result, &all);
  CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, matching, result, 3, 1, &error), 1);
  check_rows(result, &one);
  CHECK_EQ_INT(QXApproxFindModelExtrema(model, bounds, none, result, 3, 1, &error), 0);
  check_error(error, 10, "Invalid values are given for discrete or categorical input #1.");
  QXApproxModelFree(model, NULL);
}

static double slope(const double* x) { return x[0] + 2 * x[1]; }

static void test_gaussian_process(void) {
  /* A Gaussian process through a 4-by-4 grid of the plane x0 + 2 x1 on [0, 1]^2: it
     interpolates the corners, where its extremes lie. */
  struct QXApproxModelImpl* model = surface("GP", 4, 1.0, slope, 0);
  double result[6];
  if (!model) return;
  CHECK_EQ_INT(QXApproxFindModelExtrema(model, NULL, NULL, result, 3, 1, NULL), 1);
  CHECK(fabs(result[0]) < 0.02 && fabs(result[1]) < 0.02 && fabs(result[2]) < 1e-3);
  CHECK(fabs(result[3] - 1) < 0.02 && fabs(result[4] - 1) < 0.02 && fabs(result[5] - 3) < 1e-3);
  QXApproxModelFree(model, NULL);
}

/* The extremes of a tree ensemble of three inputs, over the training box and with the
   third input given four levels, each found twice: 1 when the calls agree bit for bit
   and all were written. */
static int write_tree_extremes(const char* path) {
  enum { N = 200 };
  static double x[3 * N], y[N], result[2][2][4], again[2][2][4];
  static const double bounds[8] = {0, 1, 0, 1, 0, 0.25, 0.5, 1};
  static const uint64_t offsets[4] = {0, 2, 4, 8};
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(NULL, NULL);
  struct QXApproxModelImpl* model;
  int i, ok;
  for (i = 0; i < N; ++i) {
    x[3 * i] = (i % 10) / 9.0;
    x[3 * i + 1] = ((i / 10) % 5) / 4.0;
    x[3 * i + 2] = (i / 50) / 3.0;
    y[i] = floor(3 * x[3 * i]) + (x[3 * i + 1] > 0.5) - 2 * x[3 * i + 2];
  }
  set_option(b, "QXApprox/Technique", "GBRT");
  set_option(b, "QXApprox/GBRTNumberOfTrees", "30");
  set_option(b, "QXApprox/MaxParallel", "1");
  model =
      QXApproxBuilderAPIBuild(b, N, 3, 1, x, 3, 1, y, 1, 1, NULL, 0, 0, NULL, 0, NULL, 0, NULL, 0, 0, NULL, NULL, NULL);
  QXApproxBuilderAPIFree(b);
  if (!model) return 1;
  ok = QXApproxFindModelExtrema(model, NULL, NULL, &result[0][0][0], 4, 1, NULL) == 1 &&
       QXApproxFindModelExtrema(model, bounds, offsets, &result[1][0][0], 4, 1, NULL) == 1 &&
       QXApproxFindModelExtrema(model, NULL, NULL, &again[0][0][0], 4, 1, NULL) == 1 &&
       QXApproxFindModelExtrema(model, bounds, offsets, &again[1][0][0], 4, 1, NULL) == 1 &&
       memcmp(result, again, sizeof result) == 0;
  QXApproxModelFree(model, NULL);
  return write_checked_bytes(path, result, sizeof result, ok);
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "write") == 0) return write_tree_extremes(argv[2]);
  test_plane();
  test_categorical_input();
  test_bowl();
  test_gaussian_process();
  check_same_file_on_one_thread_and(argv[0], "OMP_NUM_THREADS=4");
  check_same_file_on_one_thread_and(argv[0], "OMP_NUM_THREADS=15");
  return check_summary();
}
