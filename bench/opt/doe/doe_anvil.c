/* One design of experiments through QXOptSolverExecute (mode 2), the designs written one per
   line:
     doe_anvil triangle|box5|simplex10 count
     doe_anvil contour|adaptive count
   The polytopes are those of polytopes.py: the unit box cut by linear constraints whose
   coefficients are given, so the callback is never needed. The contour design (level 10) and
   the adaptive design are of Branin on [-5, 10] x [0, 15], evaluated by the callback. Exit
   status 1 on failure. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

/* Builds a single set of design points and prints it, one design per line. Control starts in main,
   which sends the two Branin designs to branin_design and sets up the polytope designs itself as
   linear constraints on the unit box. Both paths follow the same order: set the point count,
   declare variables, declare responses, execute, print through write_designs, and free the solver.
   The polytope path registers this stub, which marks nothing as returned and yields 0; the Branin
   path registers evaluate_branin, which fills in the requested responses and yields 1. */
static short no_evaluation(double* points, double* responses, short* requested, void* userData, short* returned,
                           unsigned count, unsigned width, unsigned responseCount) {
  (void)points, (void)responses, (void)requested, (void)userData, (void)returned;
  (void)count, (void)width, (void)responseCount;
  return 0;
}

static short evaluate_branin(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  /* With these constants the valley term vanishes at x = (pi, 2.275): 2.275 - 1.275 + 5 - 6 = 0.
     What remains is 10 - 10 * (1 - t) = 10t, about 0.3979, which is a handy check after any edit. */
  const double pi = 3.14159265358979323846;
  const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  unsigned k;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double y = x[1] - b * x[0] * x[0] + c * x[0] - 6;
    /* Points and responses are row-major with separate strides, width and responseCount. Column 0
       of each row is the only response, and it is flagged in returned only when it was requested
       and written. */
    if (requested[(size_t)k * responseCount]) {
      responses[(size_t)k * responseCount] = y * y + 10 * (1 - t) * cos(x[0]) + 10;
      returned[(size_t)k * responseCount] = 1;
    }
  }
  return 1;
}

/* Writes the result designs (n coordinates each); 0 on success. */
static int write_designs(QXOptSolverImpl* s, unsigned n) {
  /* status starts at -1, so the function reports success only if the solver actually stores 0
     there. */
  int designs = 0, status = -1, xSize = 0, i;
  unsigned j;
  double* x;
  QXOptSolverGetStatus(s, &status);
  /* The first call passes no arrays and serves only to learn the number of designs, which sizes
     the buffer for the second call. */
  QXOptSolverGetResults(s, &designs, NULL, NULL, NULL, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL, NULL);
  /* At least one row is allocated, so a run with no designs never asks malloc for zero bytes. */
  x = malloc(sizeof(double) * (size_t)(designs > 0 ? designs : 1) * n);
  /* xSize is passed in again as the capacity of x in doubles: 50 designs in 5 dimensions give 250. */
  xSize = designs * (int)n;
  QXOptSolverGetResults(s, &designs, NULL, NULL, x, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  for (i = 0; i < designs; ++i) {
    /* Seventeen significant digits let a reader recover the exact double. The separator precedes
       every coordinate but the first, so lines have no trailing blank. */
    for (j = 0; j < n; ++j) printf(j ? " %.17g" : "%.17g", x[(size_t)i * n + j]);
    printf("\n");
  }
  free(x);
  return status == 0 ? 0 : 1;
}

static int branin_design(const char* name, const char* count) {
  static const double box0[2] = {-5, 10}, box1[2] = {0, 15};
  const double* bounds[2] = {box0, box1};
  QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  int rc;
  if (!QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/QXOpt/DesignPointsCount", count)) return 1;
  /* Only the contour design sets a level; an adaptive run differs from it solely by leaving this
     option alone. */
  if (!strcmp(name, "contour") && !QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/QXOpt/ContourLevel", "10"))
    return 1;
  if (!QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL)) return 1;
  if (!QXOptSolverSetResponses(s, evaluate_branin, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                               NULL, NULL, NULL))
    return 1;
  if (!QXOptSolverExecute(s, QXOptModeDoE, &none)) return 1;
  rc = write_designs(s, 2);
  QXOptSolverFree(s);
  return rc;
}

int main(int argc, char** argv) {
  static const double box[2] = {0, 1};
  /* Ten entries match the largest polytope, simplex10. The hint arrays below hold four, two hints
     for each of at most two constraints, so a larger case must grow them. */
  const double* bounds[10];
  unsigned n, k, j, hints = 0;
  unsigned hintResponses[4];
  const char* hintNames[4];
  const char* hintValues[4];
  double upper[2];
  const double lower[2] = {-1e300, -1e300};
  const char* name = argc > 1 ? argv[1] : "";
  char count[32];
  QXOptSolverImpl* s;
  int status;
  QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
  if (argc < 3) return 1;
  if (!strcmp(name, "contour") || !strcmp(name, "adaptive")) return branin_design(name, argv[2]);
  if (!strcmp(name, "triangle")) {
    n = 2, k = 1, upper[0] = 1;
    /* The text has n + 1 entries, the coefficients followed by a 0. It goes into slot 1 because
       the loop below puts the linearity type of constraint j in slot 2j and its vector in slot 2j
       + 1. Together with upper[0] this gives x0 + x1 <= 1. */
    hintValues[1] = "[1, 1, 0]";
  } else if (!strcmp(name, "box5")) {
    n = 5, k = 2, upper[0] = 1.5, upper[1] = 0.5;
    hintValues[1] = "[1, 1, 1, 0, 0, 0]";
    hintValues[3] = "[0, 0, 1, -1, 1, 0]";
  } else if (!strcmp(name, "simplex10")) {
    n = 10, k = 1, upper[0] = 1;
    hintValues[1] = "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0]";
  } else {
    return 1;
  }
  for (j = 0; j < k; ++j) {
    /* hints advances twice per constraint. The second statement fills no value, since the branch
       above has already stored that vector at the same index. */
    hintResponses[hints] = j, hintNames[hints] = "@QXOpt/LinearityType", hintValues[hints] = "Linear", ++hints;
    hintResponses[hints] = j, hintNames[hints] = "@QXOpt/LinearParameterVector", ++hints;
  }
  /* All variables share the one (0, 1) pair. */
  for (j = 0; j < n; ++j) bounds[j] = box;
  snprintf(count, sizeof count, "%s", argv[2]);
  s = QXOptSolverNew(NULL);
  if (!QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/QXOpt/DesignPointsCount", count)) return 1;
  if (!QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL)) return 1;
  if (!QXOptSolverSetResponses(s, no_evaluation, 0, k, lower, upper, hints, hintResponses, hintNames, hintValues, 0, 0,
                               NULL, NULL, 0, 0, NULL, NULL, NULL, NULL))
    return 1;
  if (!QXOptSolverExecute(s, QXOptModeDoE, &none)) return 1;
  status = write_designs(s, n);
  QXOptSolverFree(s);
  return status;
}
