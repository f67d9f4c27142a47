/* The optimizer's stores of evaluated designs through the public interface: a run within
   their memory budget ("/Adapters/DesignArchive/maximal_memory") is the run of the default
   budget, one far over it still ends with a design, and a run that runs out of memory ends
   with 12 and still returns the best designs evaluated. */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "child_limits.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <sys/wait.h>

typedef struct Rosenbrock {
  unsigned n;
  long calls;
} Rosenbrock;

/* Chained Rosenbrock, sum_{i<n-1} 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2, with its gradient. */
static double chained(const double* x, unsigned n, double* g) {
  double f = 0;
  unsigned i;
  if (g) memset(g, 0, n * sizeof *g);
  for (i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
    f += 100 * a * a + b * b;
    if (g) {
      g[i] += -400 * x[i] * a - 2 * b;
      g[i + 1] += 200 * a;
    }
  }
  return f;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Rosenbrock* p = (Rosenbrock*)userData;
  unsigned k, i;
  for (k = 0; k < count;
       ++k, points += width, responses += responseCount, requested += responseCount, returned += responseCount) {
    int gradient = 0;
    for (i = 1; i < responseCount; ++i) gradient |= requested[i];
    responses[0] = chained(points, p->n, gradient ? responses + 1 : NULL);
    memcpy(returned, requested, responseCount * sizeof *returned);
    ++p->calls;
  }
  return 1;
}

typedef struct Outcome {
  int status, count;
  double f, start;
  long calls;
  double* x; /* the first design, n values */
} Outcome;

enum { kLargestN = 20000 };

/* One run from (-1.2, 1, -1.2, ...) on [-2, 2]^n, n at most kLargestN; memory is the stores'
   budget in MB (NULL for the default). The caller frees out->x. */

static void run(unsigned n, int numerical, const char* technique, const char* iterations, const char* memory,
                Outcome* out) {
  static const double box[2] = {-2, 2};
  static double x0[kLargestN];
  static const double* bounds[kLargestN];
  static unsigned sizes[kLargestN];
  static int rows[kLargestN], columns[kLargestN];
  int statuses[4], sSize = 4, xSize = 4 * (int)n, fSize = 4;
  double f[4];
  Rosenbrock p;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  unsigned i;
  memset(out, 0, sizeof *out);
  out->status = 99;
  CHECK(n <= kLargestN);
  out->x = malloc(4 * (size_t)n * sizeof *out->x);
  p.n = n;
  p.calls = 0;
  s = QXOptSolverNew(&p);
  if (n > kLargestN || !out->x || !s) return;
  for (i = 0; i < n; ++i) x0[i] = i % 2 ? 1.0 : -1.2, bounds[i] = box, sizes[i] = 2, rows[i] = 0, columns[i] = (int)i;
  out->start = chained(x0, n, NULL);
  o = QXOptSolverGetOptionsManager(s);
  CHECK(QXOptionsManagerSetOption(o, "QXOpt/Techniques", technique));
  CHECK(QXOptionsManagerSetOption(o, "QXOpt/MaximumIterations", iterations));
  if (numerical) CHECK(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"));
  if (memory) CHECK(QXOptionsManagerSetOption(o, "/Adapters/DesignArchive/maximal_memory", memory));
  CHECK(QXOptSolverSetVariables(s, n, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL));
  CHECK(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)!numerical,
                                numerical ? 0u : n, numerical ? NULL : rows, numerical ? NULL : columns, 0, 0, NULL,
                                NULL, NULL, NULL));
  QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  QXOptSolverGetStatus(s, &out->status);
  out->count = 4;
  if (!QXOptSolverGetResults(s, &out->count, statuses, &sSize, out->x, &xSize, f, &fSize, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL, NULL))
    out->count = -1;
  out->f = out->count > 0 ? f[0] : NAN;
  out->calls = p.calls;
  QXOptSolverFree(s);
}

/* Against the default budget: a budget that still holds every design of the run gives the
   same run, bit for bit, with the same callback calls; one far below what the run stores (a
   few designs, or none) ends the same way with a design better than the start. */
static void test_small_budgets(void) {
  static const struct {
    unsigned n;
    int numerical;
    const char *technique, *iterations, *memory;
    int fits;
  } cases[] = {
      {300, 0, "[NCG]", "150", "20", 1},   {40, 1, "[NCG]", "400", "1", 1},    {200, 0, "[FD]", "100", "20", 1},
      {300, 0, "[NCG]", "150", "0.01", 0}, {300, 0, "[NCG]", "150", "0.5", 0}, {40, 1, "[NCG]", "400", "0.001", 0},
      {40, 1, "[NCG]", "400", "0.05", 0},  {200, 0, "[FD]", "100", "0.02", 0},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Outcome wide, small;
    run(cases[k].n, cases[k].numerical, cases[k].technique, cases[k].iterations, NULL, &wide);
    run(cases[k].n, cases[k].numerical, cases[k].technique, cases[k].iterations, cases[k].memory, &small);
    if (small.status != wide.status || small.count < 1 || !(small.f < small.start) ||
        (cases[k].fits && (small.f != wide.f || small.calls != wide.calls)))
      fprintf(stderr, "case %u: status %d/%d, designs %d/%d, f %.17g/%.17g, calls %ld/%ld\n", (unsigned)k, small.status,
              wide.status, small.count, wide.count, small.f, wide.f, small.calls, wide.calls);
    CHECK_EQ_INT(small.status, wide.status);
    CHECK(small.count >= 1);
    CHECK(small.f < small.start);
    if (cases[k].fits) {
      CHECK_EQ_INT(small.count, wide.count);
      CHECK(small.f == wide.f);
      CHECK(small.x && wide.x && memcmp(small.x, wide.x, cases[k].n * sizeof(double)) == 0);
      CHECK_EQ_INT(small.calls, wide.calls);
    }
    free(wide.x);
    free(small.x);
  }
}

/* sum (x_i - 1)^2 whose gradient's first entry is NaN within 1e-6 of the minimum (1, 1). */
static short evaluate_nan_near_minimum(double* points, double* responses, short* requested, void* userData,
                                       short* returned, unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, i;
  (void)userData;
  for (k = 0; k < count;
       ++k, points += width, responses += responseCount, requested += responseCount, returned += responseCount) {
    double distance = 0;
    responses[0] = 0;
    for (i = 0; i < width; ++i) {
      responses[0] += (points[i] - 1) * (points[i] - 1);
      if (i + 1 < responseCount) responses[i + 1] = 2 * (points[i] - 1);
    }
    distance = sqrt(responses[0]);
    if (distance <= 1e-6 && responseCount > 1) responses[1] = NAN;
    memcpy(returned, requested, responseCount * sizeof *returned);
  }
  return 1;
}

/* A design whose returned gradient is undefined is not converged, whatever the stores'
   budget: the run ends with status 1 beside its design of status 1. With a budget of 0.001
   MB or less the check found no record of the design and the run ended with status 0,
   "Optimization finished.". */
static void test_an_undefined_gradient_counts_whatever_the_budget(void) {
  static const char* const techniques[] = {NULL, "[FD]"};
  static const char* const memories[] = {NULL, "0.001", "0.0001"};
  static const double box[2] = {-10, 10}, start[2] = {3, 3};
  static const int rows[2] = {0, 0}, columns[2] = {0, 1};
  const double* bounds[2] = {box, box};
  size_t t, b;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t)
    for (b = 0; b < sizeof memories / sizeof *memories; ++b) {
      QXOptSolverImpl* s = QXOptSolverNew(NULL);
      QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
      int count = 4, statuses[4] = {-1, -1, -1, -1}, status = -100;
      double f[4] = {NAN, NAN, NAN, NAN};
      CHECK(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL));
      CHECK(QXOptSolverSetResponses(s, evaluate_nan_near_minimum, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, 2, rows,
                                    columns, 0, 0, NULL, NULL, NULL, NULL));
      if (techniques[t]) CHECK(QXOptionsManagerSetOption(o, "QXOpt/Techniques", techniques[t]));
      if (memories[b]) CHECK(QXOptionsManagerSetOption(o, "/Adapters/DesignArchive/maximal_memory", memories[b]));
      QXOptSolverExecute(s, QXOptModeOptimization, NULL);
      QXOptSolverGetStatus(s, &status);
      CHECK(QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                  NULL, NULL, NULL, NULL));
      if (status != 1 || count < 1 || statuses[0] != 1)
        fprintf(stderr, "  %s, budget %s MB: status %d, design status %d, f = %g\n",
                techniques[t] ? techniques[t] : "default", memories[b] ? memories[b] : "default", status,
                count > 0 ? statuses[0] : -100, f[0]);
      CHECK_EQ_INT(status, 1);
      CHECK(count >= 1);
      CHECK_EQ_INT(statuses[0], 1);
      CHECK(f[0] < 1e-10);
      QXOptSolverFree(s);
    }
}

/* The sanitizers reserve more address space than a limit can leave room for. */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* Runs out of memory in a child whose address space may grow by extraMib MiB only: the
   child's exit code is the status when the run returned a design better than the start,
   else 100 + the status. */
static int limited_status(unsigned n, int numerical, const char* memory, unsigned extraMib) {
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    Outcome out;
    limit_child(extraMib, 120);
    run(n, numerical, "[NCG]", "1000000", memory, &out);
    _exit(out.count >= 1 && out.f < out.start ? out.status : 100 + out.status);
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Stores allowed far more than the limit leaves: the run ends with 12, with designs. */
static void test_out_of_memory_keeps_the_best_designs(void) {
  static const struct {
    unsigned n;
    int numerical;
    const char* memory;
    unsigned mib;
  } cases[] = {{20000, 0, "5000", 256}, {5000, 1, "5000", 512}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const int status = limited_status(cases[k].n, cases[k].numerical, cases[k].memory, cases[k].mib);
    if (status != 12) fprintf(stderr, "case %u: exit %d\n", (unsigned)k, status);
    CHECK_EQ_INT(status, 12);
  }
}
#else
static void test_out_of_memory_keeps_the_best_designs(void) {}
#endif

int main(void) {
  /* The children are forked before any run has started the OpenMP threads, which a child
     would not have. */
  test_out_of_memory_keeps_the_best_designs();
  test_small_budgets();
  test_an_undefined_gradient_counts_whatever_the_budget();
  return check_summary();
}
