/* The start of a run is asked of the caller once, whatever the stores of evaluated responses
   dropped: the check of a claim judges every design against the start, and once the
   size-capped caches had dropped it, the run's last call asked again for the start's value
   and gradient (chained Rosenbrock and chained Wood, n = 1000, analytic: call 11453 of
   11453). Here the stores' budget ("/Adapters/DesignArchive/maximal_memory") is cut so that
   they drop the start at a small n; every (start, response column) pair may be asked once.
   Other designs a store dropped may be asked again (the header says so).
     capi_opt_start_kept [-v]   (-v prints every run's counts) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

#define N_MAX 40

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* Chained Rosenbrock: sum_i 100 (x_i^2 - x_{i+1})^2 + (x_i - 1)^2; start -1.2, 1, -1.2, ... */
static double rosenbrock(int n, const double* x, double* g) {
  double f = 0;
  int i;
  if (g) memset(g, 0, sizeof(double) * (size_t)n);
  for (i = 0; i + 1 < n; ++i) {
    const double a = x[i] * x[i] - x[i + 1], b = x[i] - 1;
    f += 100 * a * a + b * b;
    if (g) g[i] += 400 * a * x[i] + 2 * b, g[i + 1] -= 200 * a;
  }
  return f;
}
static void rosenbrock_start(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = i % 2 == 0 ? -1.2 : 1;
}

/* Chained Wood: over j = 0, 2, ..., n - 4: 100 (x_j^2 - x_{j+1})^2 + (x_j - 1)^2 +
   90 (x_{j+2}^2 - x_{j+3})^2 + (x_{j+2} - 1)^2 + 10 (x_{j+1} + x_{j+3} - 2)^2 +
   0.1 (x_{j+1} - x_{j+3})^2; start -3, -1, -3, -1, -2, 0, -2, 0, ... */
static double wood(int n, const double* x, double* g) {
  double f = 0;
  int j;
  if (g) memset(g, 0, sizeof(double) * (size_t)n);
  for (j = 0; j + 3 < n; j += 2) {
    const double a = x[j] * x[j] - x[j + 1], b = x[j] - 1, c = x[j + 2] * x[j + 2] - x[j + 3], d = x[j + 2] - 1,
                 e = x[j + 1] + x[j + 3] - 2, h = x[j + 1] - x[j + 3];
    f += 100 * a * a + b * b + 90 * c * c + d * d + 10 * e * e + 0.1 * h * h;
    if (g) {
      g[j] += 400 * a * x[j] + 2 * b;
      g[j + 1] += -200 * a + 20 * e + 0.2 * h;
      g[j + 2] += 360 * c * x[j + 2] + 2 * d;
      g[j + 3] += -180 * c + 20 * e - 0.2 * h;
    }
  }
  return f;
}
static void wood_start(int n, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = i < 4 ? (i % 2 == 0 ? -3 : -1) : (i % 2 == 0 ? -2 : 0);
}

typedef struct Problem {
  const char* name;
  double (*f)(int n, const double* x, double* g);
  void (*start)(int n, double* x);
} Problem;
static const Problem kRosenbrock = {"chained Rosenbrock", rosenbrock, rosenbrock_start};
static const Problem kWood = {"chained Wood", wood, wood_start};

typedef struct Run {
  const Problem* p;
  int n;
  double x0[N_MAX];
  unsigned long calls, points;
  unsigned long startAsked[1 + N_MAX]; /* per response column, the requests at the start */
  unsigned long lastCallAtStart;       /* the last call that held the start (1-based), 0: none */
} Run;

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* run = (Run*)userData;
  unsigned k, j;
  ++run->calls;
  run->points += count;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* q = requested + (size_t)k * responseCount;
    double values[1 + N_MAX];
    values[0] = run->p->f(run->n, x, values + 1);
    if (memcmp(x, run->x0, sizeof(double) * (size_t)run->n) == 0) {
      for (j = 0; j < responseCount && j < 1 + N_MAX; ++j) run->startAsked[j] += q[j] != 0;
      run->lastCallAtStart = run->calls;
    }
    for (j = 0; j < responseCount; ++j)
      if (q[j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static int verbose;

static void run_case(const Problem* p, int n, const char* techniques, int analytic, const char* memory) {
  static Run run;
  static int rows[N_MAX], columns[N_MAX];
  double lower[N_MAX], upper[N_MAX];
  double boxes[N_MAX][2];
  const double* bounds[N_MAX];
  unsigned long most = 0;
  int i, status;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  memset(&run, 0, sizeof run);
  run.p = p, run.n = n;
  p->start(n, run.x0);
  for (i = 0; i < n; ++i) {
    lower[i] = -QXOptPositiveInfinity(), upper[i] = QXOptPositiveInfinity();
    boxes[i][0] = lower[i], boxes[i][1] = upper[i], bounds[i] = boxes[i];
    rows[i] = 0, columns[i] = i;
  }
  s = QXOptSolverNew(&run);
  o = QXOptSolverGetOptionsManager(s);
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", techniques), 1);
  if (!analytic) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/Adapters/DesignArchive/maximal_memory", memory), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, (unsigned)n, run.x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, analytic ? 1 : 0,
                                       analytic ? (unsigned)n : 0, analytic ? rows : NULL, analytic ? columns : NULL, 0,
                                       0, NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  for (i = 0; i < 1 + (analytic ? n : 0); ++i)
    if (run.startAsked[i] > most) most = run.startAsked[i];
  if (most != 1 || verbose)
    fprintf(stderr,
            "  %s, n = %d, %s, %s, memory %s MB: status %d, %lu calls (%lu points); the start's value asked %lu "
            "times, a gradient entry at most %lu, the last time in call %lu\n",
            p->name, n, techniques ? techniques : "default", analytic ? "analytic" : "differenced", memory, status,
            run.calls, run.points, run.startAsked[0], most, run.lastCallAtStart);
  CHECK(status == 0 || status == 1);
  CHECK_EQ_INT((int)most, 1);
  QXOptSolverFree(s);
}

int main(int argc, char** argv) {
  static const char* const techniques[] = {NULL, "[FD]", "[NCG]"};
  size_t t;
  verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t) {
    run_case(&kRosenbrock, 20, techniques[t], 1, "0.02");
    run_case(&kWood, 20, techniques[t], 1, "0.02");
    run_case(&kRosenbrock, 20, techniques[t], 0, "0.02");
    run_case(&kWood, 20, techniques[t], 0, "0.02");
  }
  return check_summary();
}
