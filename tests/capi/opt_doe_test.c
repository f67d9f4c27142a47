/* The optimizer's own designs of experiments through QXOptSolverExecute: mode 2 generates
   designs (a regular design of a triangle, a finite integer design space with initial
   designs, the contour and adaptive designs of Branin, the same designs on 1, 2 and 4
   threads, the count asked for under a nonlinear constraint, stops at the evaluation budget,
   wide boxes, an integer variable under nonlinear constraints), mode 3 validates each request
   without calling the evaluate callback, and the refusals of the regular design (unbounded
   variables, nonlinear constraints, integer bounds beyond 2^53, a count above the cap). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* What the callbacks saw: evaluations of the callback and the log text. */
typedef struct Run {
  unsigned long evaluations;
  int nonlinear; /* the constraint is x0^2 + x1 instead of x0 + x1 */
  char log[65536];
  size_t logSize;
} Run;

static short logger(int level, const char* text, void* userData) {
  Run* run = (Run*)userData;
  size_t length = strlen(text);
  (void)level;
  if (run->logSize + length + 2 < sizeof run->log) {
    memcpy(run->log + run->logSize, text, length);
    run->logSize += length;
    run->log[run->logSize++] = '\n';
    run->log[run->logSize] = 0;
  }
  return 1;
}

static double branin(const double* x) {
  const double pi = 3.14159265358979323846;
  const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  const double y = x[1] - b * x[0] * x[0] + c * x[0] - 6;
  return y * y + 10 * (1 - t) * cos(x[0]) + 10;
}

/* Responses of the triangle problem: one constraint x0 + x1 (or x0^2 + x1). */
static short evaluate_triangle(double* points, double* responses, short* requested, void* userData, short* returned,
                               unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  unsigned k;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    if (requested[(size_t)k * responseCount]) {
      responses[(size_t)k * responseCount] = run->nonlinear ? x[0] * x[0] + x[1] : x[0] + x[1];
      returned[(size_t)k * responseCount] = 1;
    }
  }
  run->evaluations += count;
  return 1;
}

static short evaluate_branin(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  unsigned k;
  for (k = 0; k < count; ++k) {
    if (requested[(size_t)k * responseCount]) {
      responses[(size_t)k * responseCount] = branin(points + (size_t)k * width);
      returned[(size_t)k * responseCount] = 1;
    }
  }
  run->evaluations += count;
  return 1;
}

static void set_option(QXOptSolverImpl* s, const char* name, const char* value) {
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), name, value), 1);
}

static void last_error(QXOptSolverImpl* s, char* text, size_t size) {
  text[0] = 0;
  QXOptSolverGetLastError(s, text, &size);
}

/* The result designs: count, x (n per design) and statuses; at most capacity designs. */
static int results(QXOptSolverImpl* s, int n, int capacity, double* x, int* statuses) {
  int count = 0, sSize = 0, xSize = 0;
  QXOptSolverGetResults(s, &count, NULL, &sSize, NULL, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL, NULL);
  if (count > capacity) return -1;
  sSize = count;
  xSize = count * n;
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, &sSize, x, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  return count;
}

static double smallest_distance(const double* x, int count, int n) {
  double best = HUGE_VAL;
  int i, j, d;
  for (i = 0; i < count; ++i)
    for (j = i + 1; j < count; ++j) {
      double s = 0;
      for (d = 0; d < n; ++d) s += (x[i * n + d] - x[j * n + d]) * (x[i * n + d] - x[j * n + d]);
      if (sqrt(s) < best) best = sqrt(s);
    }
  return best;
}

/* The triangle's constraint hints. */
enum { LINEAR_HINT = 0, LINEAR_COEFFICIENTS, NONLINEAR };

/* Two variables on [0, 1]^2 (x1 unbounded above when open) with x0 + x1 <= 1: hinted
   "Linear", given with its coefficients, or x0^2 + x1 hinted "Generic". */
static QXOptSolverImpl* make_triangle(Run* run, const char* count, int open, int hint) {
  static const double box[2] = {0, 1};
  double wide[2] = {0, 0};
  const double* bounds[2] = {box, box};
  static const unsigned hintResponses[2] = {0, 0};
  static const char* const names[2] = {"@QXOpt/LinearityType", "@QXOpt/LinearParameterVector"};
  const char* values[2] = {"Linear", "[1, 1, 0]"};
  const double lower[1] = {-HUGE_VAL}, upper[1] = {1};
  QXOptSolverImpl* s = QXOptSolverNew(run);
  run->nonlinear = hint == NONLINEAR;
  if (hint == NONLINEAR) values[0] = "Generic";
  wide[1] = QXOptPositiveInfinity();
  if (open) bounds[1] = wide;
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, NULL), 1);
  if (count) set_option(s, "/QXOpt/DesignPointsCount", count);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_triangle, 0, 1, lower, upper, hint == LINEAR_COEFFICIENTS ? 2 : 1,
                                       hintResponses, names, values, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

/* A regular design of 20 points in the triangle: exactly the 20 designs come back, distinct
   and feasible, whether the constraint's coefficients are given (no evaluation) or the
   problem layer learns them from three evaluations ("Linear" hint alone). */
static void test_regular(void) {
  static const int hints[2] = {LINEAR_COEFFICIENTS, LINEAR_HINT};
  int h;
  for (h = 0; h < 2; ++h) {
    Run* run = calloc(1, sizeof(Run));
    double x[2 * 64], smallest;
    int statuses[64], count, i, feasible = 0;
    char text[512];
    QXOptSolverImpl* s = make_triangle(run, "20", 0, hints[h]);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &no_designs), 1);
    last_error(s, text, sizeof text);
    CHECK_EQ_INT(status_of(s), 0);
    CHECK(strcmp(text, "DoE generation finished.") == 0);
    count = results(s, 2, 64, x, statuses);
    CHECK_EQ_INT(count, 20);
    CHECK_EQ_INT((int)run->evaluations, hints[h] == LINEAR_COEFFICIENTS ? 0 : 3);
    for (i = 0; i < count && i < 64; ++i) {
      CHECK(x[2 * i] >= 0 && x[2 * i] <= 1 && x[2 * i + 1] >= 0 && x[2 * i + 1] <= 1);
      if (x[2 * i] + x[2 * i + 1] <= 1 + 1e-12) ++feasible;
    }
    CHECK_EQ_INT(feasible, 20);
    smallest = count > 1 ? smallest_distance(x, count, 2) : 0;
    CHECK(smallest > 0);
    fprintf(stderr, "  regular (%s): %d designs, %d feasible within 1e-12, %lu evaluations, smallest distance %.4f\n",
            hints[h] == LINEAR_HINT ? "Linear hint" : "coefficients", count, feasible, run->evaluations, smallest);
    QXOptSolverFree(s);
    free(run);
  }
}

/* Two integer variables with 3 and 4 values and no responses: 12 grid designs. With 2 of them
   given the other 10 are evaluated (the budget of 20 reduced to them); with all 12 given
   nothing is. */
static QXOptSolverImpl* make_grid(Run* run, const char* count, double upper0) {
  static const double box1[2] = {0, 3};
  double box0[2] = {0, 2};
  const double* bounds[2] = {box0, box1};
  static const unsigned hintVariables[2] = {0, 1};
  static const char* const typeNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  static const char* const typeValues[2] = {"Integer", "Integer"};
  QXOptSolverImpl* s = QXOptSolverNew(run);
  box0[1] = upper0;
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, NULL), 1);
  set_option(s, "/QXOpt/DesignPointsCount", count);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 2, hintVariables, typeNames, typeValues, 0, NULL, NULL, NULL),
      1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, NULL, 0, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                       NULL, NULL, NULL),
               1);
  return s;
}

static void test_integer(void) {
  static const unsigned given[2] = {2, 12};
  double guesses[24];
  int g, i;
  for (i = 0; i < 12; ++i) {
    guesses[2 * i] = (i * 5) % 3; /* every grid design once */
    guesses[2 * i + 1] = i % 4;
  }
  for (g = 0; g < 2; ++g) {
    Run* run = calloc(1, sizeof(Run));
    QXOptSampleRecord initial = {guesses, NULL, NULL, NULL, NULL, 0};
    double x[2 * 64];
    int statuses[64], count;
    char text[512];
    QXOptSolverImpl* s = make_grid(run, "20", 2);
    initial.count = given[g];
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &initial), 1);
    last_error(s, text, sizeof text);
    count = results(s, 2, 64, x, statuses);
    fprintf(stderr, "  integer grid, %u given: status %d, %d designs, \"%s\"\n", given[g], status_of(s), count, text);
    if (given[g] == 2) {
      CHECK_EQ_INT(status_of(s), 0);
      CHECK_EQ_INT(count, 12);
      CHECK(strstr(run->log,
                   "PolyDoE: imposed DoE budget 20 exceeds finite discrete design space volume, reduced to 10") !=
            NULL);
      CHECK(strstr(run->log, "PolyDoE: exhausted finite discrete design space, archived 10 new points") != NULL);
    } else {
      CHECK(strstr(run->log, "PolyDoE: number of provided guesses 12 exceeds total design space volume 12") != NULL);
      CHECK(strstr(run->log, "exhausted finite discrete design space") == NULL);
    }
    QXOptSolverFree(s);
    free(run);
  }
}

/* Branin on [-5, 10] x [0, 15] with count designs, at the contour level when given. */
static QXOptSolverImpl* make_branin(Run* run, const char* count, const char* level) {
  static const double box0[2] = {-5, 10}, box1[2] = {0, 15};
  static const double* bounds[2] = {box0, box1};
  QXOptSolverImpl* s = QXOptSolverNew(run);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, logger, NULL), 1);
  set_option(s, "/QXOpt/DesignPointsCount", count);
  if (level) set_option(s, "/QXOpt/ContourLevel", level);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_branin, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0,
                                       0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

/* A reproducible uniform stream (splitmix64) for the Latin hypercubes and the held-out points. */
static double uniform(unsigned long long* state) {
  unsigned long long z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return (double)(z >> 11) * (1.0 / 9007199254740992.0);
}

static const double branin_lower[2] = {-5, 0}, branin_width[2] = {15, 15};

/* A Latin hypercube of count points of the Branin box. */
static void latin_hypercube(double* x, int count, unsigned long long seed) {
  int d, i, strata[64];
  for (d = 0; d < 2; ++d) {
    for (i = 0; i < count; ++i) strata[i] = i;
    for (i = count - 1; i > 0; --i) {
      const int j = (int)(uniform(&seed) * (i + 1)), t = strata[i];
      strata[i] = strata[j];
      strata[j] = t;
    }
    for (i = 0; i < count; ++i) x[2 * i + d] = branin_lower[d] + branin_width[d] * (strata[i] + uniform(&seed)) / count;
  }
}

/* Share of the designs with |f - level| <= 1. */
static double contour_share(const double* x, int count, double level) {
  int i, near = 0;
  for (i = 0; i < count; ++i)
    if (fabs(branin(x + 2 * i) - level) <= 1) ++near;
  return (double)near / count;
}

/* The comparison surrogate: a cubic radial interpolant with a linear tail on the box-normalised
   designs, solved by Gaussian elimination with partial pivoting (at most 64 designs); its RMSE
   against Branin on held out uniform points of the box (a fixed stream). Returns -1 when the
   system is singular. */
static double surrogate_rmse(const double* x, int count, int held) {
  enum { CAP = 64 + 3 };
  static double a[CAP][CAP + 1];
  double u[64][2], w[CAP], sum = 0;
  const int m = count + 3;
  int i, j, k;
  unsigned long long seed = 20261228ULL;
  for (i = 0; i < count; ++i)
    for (k = 0; k < 2; ++k) u[i][k] = (x[2 * i + k] - branin_lower[k]) / branin_width[k];
  for (i = 0; i < m; ++i)
    for (j = 0; j <= m; ++j) a[i][j] = 0;
  for (i = 0; i < count; ++i) {
    for (j = 0; j < count; ++j) {
      const double r = hypot(u[i][0] - u[j][0], u[i][1] - u[j][1]);
      a[i][j] = r * r * r;
    }
    a[i][count] = a[count][i] = 1;
    a[i][count + 1] = a[count + 1][i] = u[i][0];
    a[i][count + 2] = a[count + 2][i] = u[i][1];
    a[i][m] = branin(x + 2 * i);
  }
  for (k = 0; k < m; ++k) {
    int p = k;
    for (i = k + 1; i < m; ++i)
      if (fabs(a[i][k]) > fabs(a[p][k])) p = i;
    if (fabs(a[p][k]) < 1e-12) return -1;
    for (j = 0; j <= m; ++j) {
      const double t = a[k][j];
      a[k][j] = a[p][j];
      a[p][j] = t;
    }
    for (i = k + 1; i < m; ++i) {
      const double f = a[i][k] / a[k][k];
      for (j = k; j <= m; ++j) a[i][j] -= f * a[k][j];
    }
  }
  for (k = m - 1; k >= 0; --k) {
    double t = a[k][m];
    for (j = k + 1; j < m; ++j) t -= a[k][j] * w[j];
    w[k] = t / a[k][k];
  }
  for (i = 0; i < held; ++i) {
    double p[2], v[2], s;
    p[0] = uniform(&seed), p[1] = uniform(&seed);
    v[0] = branin_lower[0] + branin_width[0] * p[0], v[1] = branin_lower[1] + branin_width[1] * p[1];
    s = w[count] + w[count + 1] * p[0] + w[count + 2] * p[1];
    for (j = 0; j < count; ++j) {
      const double r = hypot(p[0] - u[j][0], p[1] - u[j][1]);
      s += w[j] * r * r * r;
    }
    sum += (s - branin(v)) * (s - branin(v));
  }
  return sqrt(sum / held);
}

static int compare_doubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The contour design (level 10, 40 points) and the adaptive design (30 points) of Branin from
   the surrogate-based run's DoE mode: exactly the requested designs come back, each evaluated
   once, distinct and inside the box. Against Latin hypercubes of the same size (the median of
   LATIN_RUNS seeds): the contour design holds a larger share of designs with |f - 10| <= 1,
   and the cubic radial interpolant fitted on the adaptive design predicts Branin on 2000
   held-out points with a smaller RMSE. */
enum { LATIN_RUNS = 21, HELD_OUT = 2000 };
static void test_surrogate_designs(const char* level) {
  Run* run = calloc(1, sizeof(Run));
  const int requested = level ? 40 : 30;
  double x[2 * 64], lhs[2 * 64], peers[LATIN_RUNS], ours, peer;
  int statuses[64], count, i, inside = 0, r;
  char text[512];
  QXOptSolverImpl* s = make_branin(run, level ? "40" : "30", level);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &no_designs), 1);
  last_error(s, text, sizeof text);
  count = results(s, 2, 64, x, statuses);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(strcmp(text, "DoE generation finished.") == 0);
  CHECK_EQ_INT(count, requested);
  CHECK_EQ_INT((int)run->evaluations, requested);
  for (i = 0; i < count && i < 64; ++i)
    if (x[2 * i] >= -5 && x[2 * i] <= 10 && x[2 * i + 1] >= 0 && x[2 * i + 1] <= 15) ++inside;
  CHECK_EQ_INT(inside, requested);
  CHECK(count > 1 && smallest_distance(x, count, 2) > 0);
  if (count == requested) {
    for (r = 0; r < LATIN_RUNS; ++r) {
      latin_hypercube(lhs, count, 1000ULL + (unsigned long long)r);
      peers[r] = level ? contour_share(lhs, count, 10) : surrogate_rmse(lhs, count, HELD_OUT);
    }
    qsort(peers, LATIN_RUNS, sizeof peers[0], compare_doubles);
    peer = peers[LATIN_RUNS / 2];
    ours = level ? contour_share(x, count, 10) : surrogate_rmse(x, count, HELD_OUT);
    if (level) {
      fprintf(stderr,
              "  contour: %d designs, %d inside, %lu evaluations; share with |f - 10| <= 1: %.3f, Latin hypercube "
              "median %.3f (range %.3f to %.3f)\n",
              count, inside, run->evaluations, ours, peer, peers[0], peers[LATIN_RUNS - 1]);
      CHECK(ours > peer);
    } else {
      fprintf(stderr,
              "  adaptive: %d designs, %d inside, %lu evaluations; cubic RBF RMSE on %d held-out points: %.3f, Latin "
              "hypercube median %.3f (range %.3f to %.3f)\n",
              count, inside, run->evaluations, HELD_OUT, ours, peer, peers[0], peers[LATIN_RUNS - 1]);
      CHECK(ours >= 0 && ours < peer);
    }
  }
  QXOptSolverFree(s);
  free(run);
}

/* Small contour and adaptive designs of Branin (8 points) with "QXOpt/MaxParallel" 1, 2 and 4:
   the same designs, bit for bit, in the same order. */
static void test_thread_counts(void) {
  static const char* const threads[3] = {"1", "2", "4"};
  int kind, t;
  for (kind = 0; kind < 2; ++kind) {
    const char* level = kind == 0 ? "10" : NULL;
    double first[2 * 16];
    int firstCount = -1;
    for (t = 0; t < 3; ++t) {
      Run* run = calloc(1, sizeof(Run));
      double x[2 * 16];
      int statuses[16], count;
      QXOptSolverImpl* s = make_branin(run, "8", level);
      set_option(s, "QXOpt/MaxParallel", threads[t]);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &no_designs), 1);
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(strstr(run->log, "OpenMP threads") != NULL);
      count = results(s, 2, 16, x, statuses);
      fprintf(stderr, "  %s design on %s thread(s): %d designs, first (%.17g, %.17g)\n", level ? "contour" : "adaptive",
              threads[t], count, count > 0 ? x[0] : 0.0, count > 0 ? x[1] : 0.0);
      CHECK_EQ_INT(count, 8);
      if (t == 0) {
        firstCount = count;
        if (count > 0 && count <= 16) memcpy(first, x, sizeof(double) * 2 * (size_t)count);
      } else if (count == firstCount && count > 0 && count <= 16) {
        CHECK(memcmp(first, x, sizeof(double) * 2 * (size_t)count) == 0);
      }
      QXOptSolverFree(s);
      free(run);
    }
  }
}

/* Mode 3 on each request: the evaluate callback is never called, and each design announces the
   count it plans (the contour and adaptive designs as the surrogate-based run's DoE budget). */
static void test_validation(void) {
  int row;
  for (row = 0; row < 4; ++row) {
    Run* run = calloc(1, sizeof(Run));
    double guesses[4] = {0, 0, 1, 1};
    QXOptSampleRecord initial = {guesses, NULL, NULL, NULL, NULL, 2};
    const char* planned = NULL;
    QXOptSolverImpl* s;
    if (row == 0) {
      s = make_triangle(run, "20", 0, LINEAR_HINT);
      planned = "PolyDoE: imposed DoE budget 20";
    } else if (row == 1) {
      s = make_grid(run, "20", 2);
      planned = "reduced to 10";
    } else {
      s = make_branin(run, row == 2 ? "40" : "30", row == 2 ? "10" : NULL);
      planned = row == 2 ? "Imposed DoE-budget: 40" : "Imposed DoE-budget: 30";
    }
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoEValidation, row == 1 ? &initial : &no_designs), 1);
    fprintf(stderr, "  validation row %d: status %d, %lu evaluations\n", row, status_of(s), run->evaluations);
    CHECK_EQ_INT((int)run->evaluations, 0);
    if (planned) {
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(strstr(run->log, planned) != NULL);
    }
    QXOptSolverFree(s);
    free(run);
  }
}

/* The regular design's refusals and its cap: an unbounded variable is refused by the driver
   (status 3), a nonlinear constraint never reaches it (the surrogate-based run places the
   regular design instead, every design in the box), an integer variable beyond 2^53 is
   sampled instead of enumerated, and a count above 4000 gives the Warning and 4000 designs (a
   grid of 4000 designs, which is enumerated: the sampler's space-filling plan of 4000 points
   takes minutes). */
static void test_refusals(void) {
  int row;
  for (row = 0; row < 4; ++row) {
    Run* run = calloc(1, sizeof(Run));
    char text[512];
    int count = 0;
    QXOptSolverImpl* s = row == 0   ? make_triangle(run, "20", 1, LINEAR_COEFFICIENTS)
                         : row == 1 ? make_triangle(run, "20", 0, NONLINEAR)
                         : row == 2 ? make_grid(run, "20", 1e16)
                                    : make_grid(run, "5000", 999);
    QXOptSolverExecute(s, QXOptModeDoE, &no_designs);
    last_error(s, text, sizeof text);
    QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                          NULL, NULL);
    fprintf(stderr, "  refusal row %d: status %d, %d designs, %lu evaluations, \"%s\"\n", row, status_of(s), count,
            run->evaluations, text);
    if (row != 1) CHECK_EQ_INT((int)run->evaluations, 0);
    if (row == 0) {
      CHECK_EQ_INT(status_of(s), 3);
      CHECK(strstr(text, "Unbounded design space is NOT supported") != NULL);
      CHECK_EQ_INT(count, 0);
    } else if (row == 1) {
      /* A nonlinear constraint takes the surrogate-based path, not the regular driver's: the
         20 designs asked for, all in the box and feasible within the constraints tolerance
         (the cheap constraint is also evaluated by the run's own searches). */
      double x[2 * 64];
      int statuses[64], i, inside = 0, feasible = 0;
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(strcmp(text, "DoE generation finished.") == 0);
      CHECK_EQ_INT(count, 20);
      CHECK((int)run->evaluations >= count);
      if (count <= 64) count = results(s, 2, 64, x, statuses);
      for (i = 0; i < count && i < 64; ++i) {
        if (x[2 * i] >= 0 && x[2 * i] <= 1 && x[2 * i + 1] >= 0 && x[2 * i + 1] <= 1) ++inside;
        if (statuses[i] == 1 && x[2 * i] * x[2 * i] + x[2 * i + 1] <= 1 + 1e-5) ++feasible;
      }
      CHECK_EQ_INT(inside, count);
      CHECK_EQ_INT(feasible, 20);
      fprintf(stderr, "  refusal row 1 (nonlinear): %d designs, %d feasible\n", count, feasible);
    } else if (row == 2) {
      /* The grid of an integer variable beyond 2^53 is not enumerated: the design is sampled. */
      CHECK_EQ_INT(status_of(s), 0);
      CHECK_EQ_INT(count, 20);
      CHECK(strstr(run->log, "exhausted finite discrete design space") == NULL);
    } else {
      CHECK_EQ_INT(status_of(s), 0);
      CHECK_EQ_INT(count, 4000);
      CHECK(strstr(run->log, "Too large DoE sample 5000, reduced to maximal allowed 4000") != NULL);
    }
    QXOptSolverFree(s);
    free(run);
  }
}

/* The designs x0^2 + x1 <= upper evaluated by the nonlinear runs below (the objective, when
   there is one, is (x0 - 0.3)^2 + x1^2). */
typedef struct Evaluated {
  int objective;
  unsigned long evaluations;
  int count; /* the first 128 evaluated designs are kept */
  double x[2 * 128], c[128];
} Evaluated;

static short evaluate_nonlinear(double* points, double* responses, short* requested, void* userData, short* returned,
                                unsigned count, unsigned width, unsigned responseCount) {
  Evaluated* e = (Evaluated*)userData;
  const unsigned o = e->objective ? 1u : 0u;
  unsigned k;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* out = responses + (size_t)k * responseCount;
    if (o && requested[(size_t)k * responseCount]) {
      out[0] = (x[0] - 0.3) * (x[0] - 0.3) + x[1] * x[1];
      returned[(size_t)k * responseCount] = 1;
    }
    if (requested[(size_t)k * responseCount + o]) {
      out[o] = x[0] * x[0] + x[1];
      returned[(size_t)k * responseCount + o] = 1;
      ++e->evaluations;
      if (e->count < 128) {
        e->x[2 * e->count] = x[0];
        e->x[2 * e->count + 1] = x[1];
        e->c[e->count++] = out[o];
      }
    }
  }
  return 1;
}

/* A design of experiments with a nonlinear constraint delivers the count asked for, with the
   caller's initial designs besides (with or without objectives, the constraint cheap or
   expensive): the feasible designs first, and when fewer of them were found the least
   violated others, marked infeasible. Expensive constraints are evaluated only at the designs
   the run places, so every evaluated design is a candidate: the delivered ones are all the
   feasible evaluated designs and then the least violated. The rows with a cheap constraint
   and those with an expensive one run as separate groups: each takes about a minute under
   the address sanitizer. */
static void test_nonlinear(int expensive) {
  static const struct {
    const char* count;
    int objective, expensive;
    const char* limit; /* the constraint's evaluation limit, NULL for none */
    int initial;       /* initial designs given: (0.1, 0.1) feasible, (0.9, 0.9) not */
  } cases[] = {
      {"40", 0, 0, NULL, 0}, {"20", 0, 1, NULL, 0}, {"20", 1, 1, NULL, 0}, {"20", 0, 1, "22", 0},
      {"20", 1, 1, NULL, 2}, {"20", 0, 1, NULL, 2}, {"20", 0, 0, NULL, 2},
  };
  static const double box[2] = {0, 1};
  static const double guesses[4] = {0.1, 0.1, 0.9, 0.9};
  size_t r;
  for (r = 0; r < sizeof cases / sizeof cases[0]; ++r) {
    Evaluated* e;
    const double* bounds[2] = {box, box};
    const int o = cases[r].objective, asked = atoi(cases[r].count);
    if (cases[r].expensive != expensive) continue;
    e = calloc(1, sizeof(Evaluated));
    {
      const unsigned hintResponses[3] = {(unsigned)o, (unsigned)o, (unsigned)o};
      const char* names[3] = {"@QXOpt/LinearityType", "@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
      const char* values[3] = {"Generic", "Expensive", NULL};
      const unsigned hints = cases[r].limit ? 3u : cases[r].expensive ? 2u : 1u;
      const double lower[1] = {-HUGE_VAL}, upper[1] = {1};
      QXOptSampleRecord initial = {NULL, NULL, NULL, NULL, NULL, 0};
      double x[2 * 64], c[64];
      int statuses[64], count = 0, i, j, feasible = 0, initialFound = 0, evaluatedFeasible = 0;
      double leastDropped = HUGE_VAL, worstKeptViolation = -HUGE_VAL;
      QXOptSolverImpl* s = QXOptSolverNew(e);
      e->objective = o;
      values[2] = cases[r].limit;
      initial.variables = guesses;
      initial.count = (unsigned)cases[r].initial;
      set_option(s, "/QXOpt/DesignPointsCount", cases[r].count);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_nonlinear, (unsigned)o, 1, lower, upper, hints, hintResponses,
                                           names, values, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &initial), 1);
      QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL);
      CHECK_EQ_INT(count, asked + cases[r].initial);
      if (count > 64) count = 0;
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, NULL, NULL, c, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL),
                   1);
      for (i = 0; i < count; ++i) {
        const double violation = c[i] - 1;
        /* The status says whether the constraint holds (within the default tolerance). */
        CHECK(statuses[i] == 1 || statuses[i] == 2);
        CHECK(statuses[i] == 1 ? violation <= 1e-5 : violation > 1e-5);
        if (statuses[i] == 1) ++feasible;
        if (violation > worstKeptViolation) worstKeptViolation = violation;
        for (j = 0; j < cases[r].initial; ++j)
          if (x[2 * i] == guesses[2 * j] && x[2 * i + 1] == guesses[2 * j + 1]) ++initialFound;
      }
      CHECK_EQ_INT(initialFound, cases[r].initial);
      for (j = 0; j < e->count; ++j) {
        int delivered = 0;
        for (i = 0; i < count; ++i)
          if (x[2 * i] == e->x[2 * j] && x[2 * i + 1] == e->x[2 * j + 1]) delivered = 1;
        if (e->c[j] - 1 <= 1e-5) ++evaluatedFeasible;
        if (!delivered && e->c[j] - 1 < leastDropped) leastDropped = e->c[j] - 1;
      }
      if (cases[r].expensive && !cases[r].initial) {
        /* Every evaluated feasible design is delivered; a dropped design is never less
           violated than a delivered one. */
        CHECK_EQ_INT(feasible, evaluatedFeasible < asked ? evaluatedFeasible : asked);
        CHECK(leastDropped >= worstKeptViolation);
      }
      fprintf(stderr,
              "  nonlinear %s designs (objective %d, expensive %d, limit %s, %d initial): status %d, %d designs, %d "
              "feasible, %lu constraint evaluations\n",
              cases[r].count, o, cases[r].expensive, cases[r].limit ? cases[r].limit : "none", cases[r].initial,
              status_of(s), count, feasible, e->evaluations);
      QXOptSolverFree(s);
      free(e);
    }
  }
}

/* A design of experiments whose evaluation budget ends it before it delivers the count asked
   for says so, with the same text among the diagnostics, whether the generation noticed the
   limit or planned within it: status 1 with "The response evaluations limit has been
   reached.", and status 2 with the text of a limit stop without a feasible design. The budget
   comes from "QXOpt/MaximumIterations" or an "@QX/EvaluationLimit" hint: Branin's adaptive
   design (30 designs asked), and the constraint x0^2 + x1 <= upper, expensive, without
   objectives (20 asked; upper -1 holds nowhere in the box). */
static void test_limits(void) {
  static const struct {
    int branin;
    const char* option; /* "QXOpt/MaximumIterations", or NULL for the hint */
    const char* limit;
    double upper; /* the constraint's upper bound */
    int status;
  } cases[] = {
      {1, "QXOpt/MaximumIterations", "12", 0, 1}, {1, NULL, "12", 0, 1}, {0, NULL, "12", 1, 1},
      {0, "QXOpt/MaximumIterations", "12", 1, 1}, {0, NULL, "6", -1, 2},
  };
  static const char* const texts[3] = {"DoE generation finished.", "The response evaluations limit has been reached.",
                                       "DoE generation reached the response evaluation limit but could not find any "
                                       "feasible design."};
  size_t r;
  for (r = 0; r < sizeof cases / sizeof cases[0]; ++r) {
    static const double box0[2] = {-5, 10}, box1[2] = {0, 15}, unit[2] = {0, 1};
    static const unsigned hintResponses[2] = {0, 0};
    const double* bounds[2] = {box0, box1};
    const char* names[2] = {"@QX/EvaluationLimit", "@QXOpt/EvaluationCostType"};
    const char* values[2] = {NULL, "Expensive"};
    const double lower[1] = {-HUGE_VAL};
    double upper[1];
    Run* run = calloc(1, sizeof(Run));
    Evaluated* e = calloc(1, sizeof(Evaluated));
    QXOptSolverImpl* s = QXOptSolverNew(cases[r].branin ? (void*)run : (void*)e);
    char text[512], diagnostics[4096];
    size_t size = sizeof diagnostics;
    int count = 0;
    unsigned long evaluations;
    const unsigned hints = cases[r].option ? 0u : 1u;
    upper[0] = cases[r].upper;
    values[0] = cases[r].limit;
    if (!cases[r].branin) bounds[0] = bounds[1] = unit;
    CHECK_EQ_INT(QXOptSolverSetCallbacks(s, cases[r].branin ? logger : NULL, NULL), 1);
    set_option(s, "/QXOpt/DesignPointsCount", cases[r].branin ? "30" : "20");
    if (cases[r].option) set_option(s, cases[r].option, cases[r].limit);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    if (cases[r].branin) {
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_branin, 1, 0, NULL, NULL, hints, hintResponses, names, values, 0,
                                           0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                   1);
    } else {
      /* The cost hint without the limit when the option sets the budget. */
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_nonlinear, 0, 1, lower, upper, hints + 1, hintResponses,
                                           cases[r].option ? names + 1 : names, cases[r].option ? values + 1 : values,
                                           0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                   1);
    }
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &no_designs), 1);
    last_error(s, text, sizeof text);
    if (!QXOptSolverGetDiagnostics(s, diagnostics, &size)) diagnostics[0] = 0;
    QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                          NULL, NULL);
    evaluations = cases[r].branin ? run->evaluations : e->evaluations;
    fprintf(stderr, "  limit row %d: status %d, %d designs, %lu evaluations, \"%s\"\n", (int)r, status_of(s), count,
            evaluations, text);
    CHECK_EQ_INT((int)evaluations, atoi(cases[r].limit));
    CHECK_EQ_INT(status_of(s), cases[r].status);
    CHECK(strcmp(text, texts[cases[r].status]) == 0);
    CHECK(strstr(diagnostics, texts[cases[r].status]) != NULL);
    QXOptSolverFree(s);
    free(run);
    free(e);
  }
}

/* The regular design of wide boxes, up to bounds near the largest single-precision value,
   with and without a linear constraint: 10 distinct designs inside the box, spread over it,
   without an evaluation. Boxes the sampler cannot take are refused with the reason: a
   variable narrower than the sampler's resolution at its magnitude, linear constraints no
   design satisfies. */
static void test_wide(void) {
  static const struct {
    double lower, upper;
    int n;
    double constraint; /* x0 + x1 <= constraint (given with its coefficients); 0 for none */
    int status;
    const char* message;
  } cases[] = {
      {0, 1e16, 1, 0, 0, "DoE generation finished."},
      {0, 1e20, 1, 0, 0, "DoE generation finished."},
      {-1e16, 1e16, 1, 0, 0, "DoE generation finished."},
      {-3e38, 3e38, 1, 0, 0, "DoE generation finished."},
      {0, 1e16, 2, 1e16, 0, "DoE generation finished."},
      {1e16, 1.0000001e16, 1, 0, 3,
       "PolyDoE: the design space cannot be sampled: the linear equalities and the variables whose ranges are too "
       "narrow to sample fix every coordinate"},
      {0, 1, 2, -1, 2,
       "PolyDoE: the design space cannot be sampled: no design satisfies the bounds and the linear constraints"},
  };
  size_t r;
  for (r = 0; r < sizeof cases / sizeof cases[0]; ++r) {
    Run* run = calloc(1, sizeof(Run));
    const double box[2] = {cases[r].lower, cases[r].upper};
    const double* bounds[2] = {box, box};
    const double lower[1] = {-HUGE_VAL};
    double upper[1], x[2 * 16], smallest = HUGE_VAL, largest = -HUGE_VAL;
    const unsigned hintResponses[2] = {0, 0};
    const char* names[2] = {"@QXOpt/LinearityType", "@QXOpt/LinearParameterVector"};
    const char* values[2] = {"Linear", "[1, 1, 0]"};
    const int n = cases[r].n;
    int statuses[16], count, i, d, inside = 0;
    char text[512];
    QXOptSolverImpl* s = QXOptSolverNew(run);
    upper[0] = cases[r].constraint;
    set_option(s, "/QXOpt/DesignPointsCount", "10");
    CHECK_EQ_INT(QXOptSolverSetVariables(s, (unsigned)n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL),
                 1);
    if (cases[r].constraint != 0)
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_triangle, 0, 1, lower, upper, 2, hintResponses, names, values, 0,
                                           0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                   1);
    else
      CHECK_EQ_INT(QXOptSolverSetResponses(s, NULL, 0, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                           NULL, NULL, NULL),
                   1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, &no_designs), 1);
    last_error(s, text, sizeof text);
    count = results(s, n, 16, x, statuses);
    fprintf(stderr, "  wide box [%g, %g]^%d: status %d, %d designs, \"%s\"\n", cases[r].lower, cases[r].upper, n,
            status_of(s), count, text);
    CHECK_EQ_INT(status_of(s), cases[r].status);
    CHECK(strstr(text, cases[r].message) != NULL);
    CHECK_EQ_INT((int)run->evaluations, 0);
    if (cases[r].status == 0) {
      CHECK_EQ_INT(count, 10);
      for (i = 0; i < count && i < 16; ++i) {
        int in = 1;
        for (d = 0; d < n; ++d) {
          in = in && x[n * i + d] >= cases[r].lower && x[n * i + d] <= cases[r].upper;
          if (x[n * i + d] < smallest) smallest = x[n * i + d];
          if (x[n * i + d] > largest) largest = x[n * i + d];
        }
        if (n == 2) in = in && x[2 * i] + x[2 * i + 1] <= cases[r].constraint;
        inside += in;
      }
      CHECK_EQ_INT(inside, 10);
      CHECK(smallest_distance(x, count, n) > 0);
      CHECK(largest - smallest > 0.5 * (cases[r].upper / 2 - cases[r].lower / 2));
    } else {
      CHECK_EQ_INT(count, 0);
    }
    QXOptSolverFree(s);
    free(run);
  }
}

/* x0^2 + x1^2 <= 1 and x0 + x1 >= 0 on [-2, 2]^2. */
static short evaluate_half_disc(double* points, double* responses, short* requested, void* userData, short* returned,
                                unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double c[2] = {x[0] * x[0] + x[1] * x[1], x[0] + x[1]};
    for (j = 0; j < responseCount && j < 2; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = c[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* Twenty designs of the half disc. With x0 continuous they are all feasible, and the run ends
   with 0. With x0 integer the feasible designs lie on the segment x0 = 0, 0 <= x1 <= 1, and at
   (1, 0): where the run delivers infeasible designs (status 2) it does not end as a finished
   design, its status and message say that it stopped short of the count and that the
   designs delivered beyond the feasible ones violate the constraints. Each design's status
   says whether it holds the constraints, and an integer x0 is integral. */
static void test_mixed_integer(void) {
  static const int integer[2] = {0, 1};
  static const double box[2] = {-2, 2};
  static const unsigned hintVariables[1] = {0};
  static const char* const hintNames[1] = {"@QX/VariableType"};
  static const char* const hintValues[1] = {"Integer"};
  const double lower[2] = {-HUGE_VAL, 0}, upper[2] = {1, HUGE_VAL};
  int r;
  for (r = 0; r < 2; ++r) {
    const double* bounds[2] = {box, box};
    double x[2 * 64], c[2 * 64];
    int statuses[64], count = 0, i, feasible = 0, status;
    char text[512];
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    set_option(s, "QXOpt/Deterministic", "True");
    set_option(s, "/QXOpt/DesignPointsCount", "20");
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, integer[r] ? 1 : 0, hintVariables, hintNames,
                                         hintValues, 0, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_half_disc, 0, 2, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL,
                                         NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeDoE, NULL), 1);
    status = status_of(s);
    last_error(s, text, sizeof text);
    QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                          NULL, NULL);
    CHECK_EQ_INT(count, 20);
    if (count > 64) count = 0;
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, NULL, NULL, c, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    for (i = 0; i < count; ++i) {
      const int holds = c[2 * i] <= 1 + 1e-5 && c[2 * i + 1] >= -1e-5;
      CHECK(statuses[i] == (holds ? 1 : 2));
      feasible += holds;
      if (integer[r]) CHECK(x[2 * i] == floor(x[2 * i]));
    }
    fprintf(stderr, "  half disc, x0 %s: status %d \"%s\", %d designs, %d feasible\n",
            integer[r] ? "integer" : "continuous", status, text, count, feasible);
    if (feasible == count) {
      CHECK_EQ_INT(status, 0);
    } else {
      char expected[128];
      snprintf(expected, sizeof expected, "stopped %d feasible designs short of its count", 20 - feasible);
      CHECK_EQ_INT(status, 1);
      CHECK(strstr(text, expected) != NULL);
      CHECK(strstr(text, "The designs delivered that violate the constraints have status 2") != NULL);
    }
    if (!integer[r]) CHECK_EQ_INT(feasible, 20);
    QXOptSolverFree(s);
  }
}

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "all";
  if (!strcmp(group, "regular") || !strcmp(group, "all")) test_regular();
  if (!strcmp(group, "integer") || !strcmp(group, "all")) test_integer();
  if (!strcmp(group, "validation") || !strcmp(group, "all")) test_validation();
  if (!strcmp(group, "refusals") || !strcmp(group, "all")) test_refusals();
  if (!strcmp(group, "nonlinear") || !strcmp(group, "all")) test_nonlinear(1);
  if (!strcmp(group, "nonlinear_cheap") || !strcmp(group, "all")) test_nonlinear(0);
  if (!strcmp(group, "wide") || !strcmp(group, "all")) test_wide();
  if (!strcmp(group, "limits") || !strcmp(group, "all")) test_limits();
  if (!strcmp(group, "contour") || !strcmp(group, "all")) test_surrogate_designs("10");
  if (!strcmp(group, "adaptive") || !strcmp(group, "all")) test_surrogate_designs(NULL);
  if (!strcmp(group, "threads") || !strcmp(group, "all")) test_thread_counts();
  if (!strcmp(group, "mixed_integer") || !strcmp(group, "all")) test_mixed_integer();
  return check_summary();
}
