/* The optimizer on many variables through the public interface: its memory stays linear in
   the variables above the dense-matrix size, running out of memory inside a run is reported
   as such, and the time limit holds inside long computations. */
#define _POSIX_C_SOURCE 200809L
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "child_limits.h"
#include "opt_support.h"

#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <sys/wait.h>

/* sum (x_i - c_i)^2 + 0.1 (x_i - c_i)^4 on [0, 1]^n with a third of the optima on each
   bound and a third inside. */
static double target(unsigned i, unsigned n) { return i % 3 == 0 ? 1.5 : i % 3 == 1 ? -0.5 : (double)i / n; }

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, i;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    for (i = 0; i < responseCount; ++i) {
      if (!requested[(size_t)k * responseCount + i]) continue;
      if (i == 0) {
        unsigned j;
        double f = 0;
        for (j = 0; j < width; ++j) {
          const double d = x[j] - target(j, width);
          f += d * d + 0.1 * d * d * d * d;
        }
        r[0] = f;
      } else {
        const double d = x[i - 1] - target(i - 1, width);
        r[i] = 2 * d + 0.4 * d * d * d;
      }
      returned[(size_t)k * responseCount + i] = 1;
    }
  }
  return 1;
}

/* The status of a run of the separable problem of n variables with analytic gradients
   under the time limit (NULL for none); 99 when the run cannot be set up, 98 when the message
   does not match the status 12. *seconds receives the wall time of the run. A dense run
   raises the adapters' dense-matrix size to its largest value, 10000, so that the quadratic
   sub-problems of the feasible-directions solver keep all their columns. A numerical run
   gives no gradients: the solver differences the values. */
static int separable_run_archived(unsigned n, int dense, int numerical, const char* archiveMemory,
                                  const char* timeLimit, double* seconds, char* message, size_t size) {
  static const double box[2] = {0, 1};
  double* x0 = malloc(n * sizeof *x0);
  const double** bounds = malloc(n * sizeof *bounds);
  unsigned* sizes = malloc(n * sizeof *sizes);
  int *rows = malloc(n * sizeof *rows), *columns = malloc(n * sizeof *columns);
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  int status = 99;
  unsigned i;
  if (x0 && bounds && sizes && rows && columns && s) {
    for (i = 0; i < n; ++i) x0[i] = 0.5, bounds[i] = box, sizes[i] = 2, rows[i] = 0, columns[i] = (int)i;
    if (timeLimit) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/TimeLimit", timeLimit);
    if (dense &&
        !QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/Adapters/matrix_hessian_max_size", "10000"))
      n = 0;
    if (numerical) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/DiffType", "Numerical");
    if (archiveMemory && !QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s),
                                                    "/Adapters/DesignArchive/maximal_memory", archiveMemory))
      n = 0;
    if (QXOptSolverSetVariables(s, n, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL) &&
        QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)!numerical,
                                numerical ? 0u : n, numerical ? NULL : rows, numerical ? NULL : columns, 0, 0, NULL,
                                NULL, NULL, NULL)) {
      struct timespec t0, t1;
      size_t length = size;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      QXOptSolverExecute(s, QXOptModeOptimization, NULL);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      *seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
      status = status_of(s);
      if (!QXOptSolverGetLastError(s, message, &length)) message[0] = '\0';
      if (status == 12 && strcmp(message, "Out-of-memory error occurred!") != 0) {
        fprintf(stderr, "unexpected message: %s\n", message);
        status = 98;
      }
    }
  }
  QXOptSolverFree(s);
  free(x0);
  free(bounds);
  free(sizes);
  free(rows);
  free(columns);
  return status;
}

static int separable_run(unsigned n, int dense, int numerical, const char* timeLimit, double* seconds, char* message,
                         size_t size) {
  return separable_run_archived(n, dense, numerical, NULL, timeLimit, seconds, message, size);
}

static int separable_status(unsigned n, int dense) {
  char message[512];
  double seconds = 0;
  return separable_run(n, dense, 0, NULL, &seconds, message, sizeof message);
}

/* The sanitizers reserve more address space than a limit can leave room for. */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* The status of the run in a child whose address space may grow by extraMib MiB only. */
static int limited_status(unsigned n, int dense, unsigned extraMib) {
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    limit_child(extraMib, 120);
    _exit(separable_status(n, dense));
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* 4000 variables take the feasible-directions solver. Its quadratic sub-problems, dense,
   hold matrices of the order of the active bounds: far more than each limit leaves; whichever
   allocation fails, nested or not, the run ends with 12 and its message. At the default
   dense-matrix size they hold only vectors of the variables, and the same run solves within
   the same limits. (A tighter limit leaves no room for the OpenMP threads, whose runtime then
   ends the process itself; so does a limit that the dense sub-problems nearly fill before
   their first parallel region starts the threads, such as 256 MiB.) */
static void test_memory_limits(void) {
  static const unsigned limits[] = {128, 192};
  size_t k;
  for (k = 0; k < sizeof limits / sizeof limits[0]; ++k) {
    const int dense = limited_status(4000, 1, limits[k]);
    const int linear = limited_status(4000, 0, limits[k]);
    if (dense != 12 || linear != 0)
      fprintf(stderr, "limit %u MiB: status %d dense, %d by default\n", limits[k], dense, linear);
    CHECK_EQ_INT(dense, 12);
    CHECK_EQ_INT(linear, 0);
  }
}
#else
static void test_memory_limits(void) {}
#endif

/* 2000 variables with dense sub-problems: each quadratic sub-problem of the
   feasible-directions solver factors and iterates over matrices of the order of the active
   bounds, tens of seconds to minutes without a progress report between; the run still ends
   soon after its limit of 1 s, with the limit's message. The margin is wide for a loaded
   machine; a run that only stops between solver iterations takes far longer. */
static void test_time_limit_inside_sub_problems(void) {
  char message[512];
  double seconds = 0;
  const int status = separable_run(2000, 1, 0, "1", &seconds, message, sizeof message);
  CHECK(status == 0 || status == 1);
  CHECK(strstr(message, "The time limit has been reached.") != NULL);
  if (seconds >= 30) fprintf(stderr, "the run took %.1f s\n", seconds);
  CHECK(seconds < 30);
}

/* 3000 variables differenced: each new design of a gradient's sweep is stored in the
   adapter's archive after a search of all its designs, minutes for one sweep without a
   progress report between; the run still ends soon after its limit of 1 s (a run that stops
   only once the sweep is over takes about half a minute). */
static void test_time_limit_inside_difference_sweeps(void) {
  char message[512];
  double seconds = 0;
  const int status = separable_run(3000, 0, 1, "1", &seconds, message, sizeof message);
  CHECK_EQ_INT(status, 1);
  CHECK(strstr(message, "The time limit has been reached.") != NULL);
  if (seconds >= 10) fprintf(stderr, "the run took %.1f s\n", seconds);
  CHECK(seconds < 10);
}

/* 4000 variables differenced, with a design archive of 2000 designs: once full, each
   reduction to half of it ranks the designs layer by layer and first takes the distance
   statistics of every design stored since, a scan of the archive each; the run still ends
   soon after its limit of 2 s (a reduction without a stop check takes a quarter of a
   minute). */
static void test_time_limit_inside_archive_reductions(void) {
  char message[512];
  double seconds = 0;
  const int status = separable_run_archived(4000, 0, 1, "64.1", "2", &seconds, message, sizeof message);
  CHECK_EQ_INT(status, 1);
  CHECK(strstr(message, "The time limit has been reached.") != NULL);
  if (seconds >= 8) fprintf(stderr, "the run took %.1f s\n", seconds);
  CHECK(seconds < 8);
}

/* Three bound-constrained problems of many variables, with analytic gradients. */
enum Problem { SEPARABLE, QUADRATIC, ROSENBROCK };
typedef struct Stationarity {
  enum Problem problem;
  unsigned n;
} Stationarity;

static double box_lower(enum Problem p) { return p == SEPARABLE ? 0 : p == QUADRATIC ? -1 : -2; }
static double box_upper(enum Problem p) { return p == SEPARABLE ? 1 : p == QUADRATIC ? 1 : 2; }

/* The objective at x, its gradient into g: the separable problem above on [0, 1]^n;
   1/2 x'Ax - b'x with A = tridiag(-1, 4, -1), b_i = 5 sin i (i from 1) on [-1, 1]^n; the
   chained sum 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2 on [-2, 2]^n. */
static double stationarity_objective(enum Problem p, unsigned n, const double* x, double* g) {
  double f = 0;
  unsigned i;
  for (i = 0; i < n; ++i) g[i] = 0;
  for (i = 0; i < n; ++i) {
    if (p == SEPARABLE) {
      const double d = x[i] - target(i, n);
      f += d * d + 0.1 * d * d * d * d;
      g[i] = 2 * d + 0.4 * d * d * d;
    } else if (p == QUADRATIC) {
      const double ax = 4 * x[i] - (i > 0 ? x[i - 1] : 0) - (i + 1 < n ? x[i + 1] : 0), b = 5 * sin((double)(i + 1));
      f += 0.5 * x[i] * ax - b * x[i];
      g[i] = ax - b;
    } else if (i + 1 < n) {
      const double u = x[i + 1] - x[i] * x[i], v = 1 - x[i];
      f += 100 * u * u + v * v;
      g[i] += -400 * x[i] * u - 2 * v;
      g[i + 1] += 200 * u;
    }
  }
  return f;
}

static short stationarity_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                                   unsigned count, unsigned width, unsigned responseCount) {
  const Stationarity* c = (const Stationarity*)userData;
  double* g = malloc(width * sizeof *g);
  unsigned k, i;
  if (!g) return 0;
  for (k = 0; k < count; ++k) {
    double* r = responses + (size_t)k * responseCount;
    const double f = stationarity_objective(c->problem, width, points + (size_t)k * width, g);
    for (i = 0; i < responseCount; ++i) {
      if (!requested[(size_t)k * responseCount + i]) continue;
      r[i] = i == 0 ? f : g[i - 1];
      returned[(size_t)k * responseCount + i] = 1;
    }
  }
  free(g);
  return 1;
}

/* The largest component of the gradient at x projected on the box, a variable within 1e-8
   of a bound taken as on it. */
static double projected_gradient(enum Problem p, unsigned n, const double* x) {
  double* g = malloc(n * sizeof *g);
  double largest = 0;
  unsigned i;
  if (!g) return -1;
  stationarity_objective(p, n, x, g);
  for (i = 0; i < n; ++i) {
    const int blocked = (x[i] <= box_lower(p) + 1e-8 && g[i] > 0) || (x[i] >= box_upper(p) - 1e-8 && g[i] < 0);
    if (!blocked && fabs(g[i]) > largest) largest = fabs(g[i]);
  }
  free(g);
  return largest;
}

/* The optimum of the separable problem: its terms are independent, each at its target
   clipped into [0, 1]. The quadratic's: projected Gauss-Seidel, which converges on the
   diagonally dominant A (by a factor of about 4 per sweep). The chained sum's: 0 at x = 1. */
static double reference_optimum(enum Problem p, unsigned n) {
  double* x = calloc(n, sizeof *x);
  double* g = malloc(n * sizeof *g);
  double f = NAN;
  unsigned i, sweep;
  if (p == ROSENBROCK) f = 0;
  if (!x || !g || p == ROSENBROCK) goto done;
  for (i = 0; i < n; ++i) {
    const double c = target(i, n);
    x[i] = c < 0 ? 0 : c > 1 ? 1 : c;
  }
  if (p == QUADRATIC) {
    for (i = 0; i < n; ++i) x[i] = 0;
    for (sweep = 0; sweep < 60; ++sweep)
      for (i = 0; i < n; ++i) {
        const double v = (5 * sin((double)(i + 1)) + (i > 0 ? x[i - 1] : 0) + (i + 1 < n ? x[i + 1] : 0)) / 4;
        x[i] = v < -1 ? -1 : v > 1 ? 1 : v;
      }
  }
  f = stationarity_objective(p, n, x, g);
done:
  free(x);
  free(g);
  return f;
}

/* A run on many variables ends with status 0 only where the projected gradient at its
   design is small, whatever n: the descent measure averages the gradient over the
   variables, and its test allows max(1, |f|), both of which grow lax with n. The quadratic
   of 1000 variables stopped at f = -1881.545103 (optimum -1881.718219) with a projected
   gradient of 0.121 (of 5000 variables: -9406.272858, optimum -9408.998333), the chained
   Rosenbrock function at f = 988.93 with one of 2.05, all with status 0. A run that the
   evaluation budget, or a loose objective tolerance, stops short of stationarity ends with
   status 1. */
static void test_claims_convergence_only_where_stationary(void) {
  static const struct {
    Stationarity problem;
    const char *option, *value; /* an option set for the run, NULL for none */
    int status;
  } cases[] = {{{QUADRATIC, 400}, NULL, NULL, 0},
               {{QUADRATIC, 1000}, NULL, NULL, 0},
               {{QUADRATIC, 5000}, NULL, NULL, 0},
               {{SEPARABLE, 1000}, NULL, NULL, 0},
               {{ROSENBROCK, 1000}, "QXOpt/MaximumIterations", "100", 1},
               {{QUADRATIC, 1000}, "QXOpt/ObjectiveTolerance", "0.01", 1}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const Stationarity* c = &cases[k].problem;
    const unsigned n = c->n;
    double box[2];
    double *x0 = malloc(n * sizeof *x0), *x = malloc(n * sizeof *x);
    const double** bounds = malloc(n * sizeof *bounds);
    int *rows = malloc(n * sizeof *rows), *columns = malloc(n * sizeof *columns);
    QXOptSolverImpl* s = QXOptSolverNew((void*)c);
    int count = 1, statuses[1], sSize = 1, xSize = (int)n, fSize = 1, status;
    double f = NAN, pg = -1;
    unsigned i;
    box[0] = box_lower(c->problem);
    box[1] = box_upper(c->problem);
    CHECK(x0 && x && bounds && rows && columns && s);
    if (!x0 || !x || !bounds || !rows || !columns || !s) return;
    for (i = 0; i < n; ++i) {
      x0[i] = c->problem == SEPARABLE ? 0.5 : c->problem == QUADRATIC ? 0 : i % 2 == 0 ? -1.2 : 1;
      bounds[i] = box;
      rows[i] = 0;
      columns[i] = (int)i;
    }
    if (cases[k].option)
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), cases[k].option, cases[k].value), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, stationarity_evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, n, rows,
                                         columns, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    status = status_of(s);
    if (QXOptSolverGetResults(s, &count, statuses, &sSize, x, &xSize, &f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL) &&
        count >= 1)
      pg = projected_gradient(c->problem, n, x);
    if (status != cases[k].status || pg < 0 || (status == 0 && pg > 1e-4))
      fprintf(stderr, "problem %d, n = %u: status %d, f = %.10g, projected gradient %g, %s\n", (int)c->problem, n,
              status, f, pg, solver_message(s));
    CHECK_EQ_INT(status, cases[k].status);
    CHECK(pg >= 0);
    if (status == 0) {
      const double optimum = reference_optimum(c->problem, n);
      CHECK(pg <= 1e-4);
      CHECK(fabs(f - optimum) <= 1e-8 * (fabs(optimum) > 1 ? fabs(optimum) : 1));
    }
    QXOptSolverFree(s);
    free(x0);
    free(x);
    free(bounds);
    free(rows);
    free(columns);
  }
}

/* Problems whose status must not depend on the objective's units: the objective is
   multiplied by a weight W, and the optimum is known. */
enum Weighted { BOWL, TRIDIAGONAL, CHAINED, ALTERNATING };
typedef struct Scaled {
  enum Weighted problem;
  unsigned n;
  double weight;
} Scaled;

static double scaled_lower(enum Weighted p) { return p == BOWL ? 0 : p == CHAINED ? -2 : -1; }
static double scaled_upper(enum Weighted p) { return p == BOWL ? 1 : p == CHAINED ? 2 : 1; }
static double scaled_start(enum Weighted p, unsigned i) {
  return p == BOWL ? 0.5 : p == CHAINED ? (i % 2 == 0 ? -1.2 : 1) : 0;
}
static double bowl_centre(unsigned i) { return 0.1 + 0.8 * fmod(0.618 * i, 1.0); }

/* W times: sum_i a_i (x_i - c_i)^2, a_i from 1 to 100, c_i inside [0, 1] (f* = 0); the
   tridiagonal quadratic above on [-1, 1]^n; the chained Rosenbrock function on [-2, 2]^n;
   sum_i (x_i - t_i)^2 + 1/2 sum_i (x_{i+1} - x_i)^2, t_i = 2 (-1)^i, on [-1, 1]^n, where
   most bounds are active at the optimum. The gradient into g. */
static double scaled_objective(const Scaled* c, const double* x, double* g) {
  const unsigned n = c->n;
  const double w = c->weight;
  double f = 0;
  unsigned i;
  if (c->problem == TRIDIAGONAL || c->problem == CHAINED) {
    f = stationarity_objective(c->problem == TRIDIAGONAL ? QUADRATIC : ROSENBROCK, n, x, g);
    for (i = 0; i < n; ++i) g[i] *= w;
    return w * f;
  }
  for (i = 0; i < n; ++i) g[i] = 0;
  for (i = 0; i < n; ++i) {
    if (c->problem == BOWL) {
      const double a = 1 + 99.0 * i / (n - 1), d = x[i] - bowl_centre(i);
      f += a * d * d;
      g[i] = 2 * w * a * d;
    } else {
      const double d = x[i] - (i % 2 == 0 ? 2 : -2);
      f += d * d;
      g[i] += 2 * w * d;
      if (i + 1 < n) {
        const double e = x[i + 1] - x[i];
        f += 0.5 * e * e;
        g[i] -= w * e;
        g[i + 1] += w * e;
      }
    }
  }
  return w * f;
}

static short scaled_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  const Scaled* c = (const Scaled*)userData;
  double* g = malloc(width * sizeof *g);
  unsigned k, i;
  if (!g) return 0;
  for (k = 0; k < count; ++k) {
    double* r = responses + (size_t)k * responseCount;
    const double f = scaled_objective(c, points + (size_t)k * width, g);
    for (i = 0; i < responseCount; ++i) {
      if (!requested[(size_t)k * responseCount + i]) continue;
      r[i] = i == 0 ? f : g[i - 1];
      returned[(size_t)k * responseCount + i] = 1;
    }
  }
  free(g);
  return 1;
}

/* The optimum into x: the bowl's centres; the chained sum's 1; the two quadratics' by
   projected Gauss-Seidel sweeps (both matrices diagonally dominant). */
static void scaled_optimum(const Scaled* c, double* x) {
  const unsigned n = c->n;
  const double lo = scaled_lower(c->problem), hi = scaled_upper(c->problem);
  unsigned i, sweep;
  for (i = 0; i < n; ++i) x[i] = c->problem == BOWL ? bowl_centre(i) : c->problem == CHAINED ? 1 : 0;
  if (c->problem != TRIDIAGONAL && c->problem != ALTERNATING) return;
  for (sweep = 0; sweep < 100; ++sweep)
    for (i = 0; i < n; ++i) {
      const double left = i > 0 ? x[i - 1] : 0, right = i + 1 < n ? x[i + 1] : 0;
      double v;
      if (c->problem == TRIDIAGONAL) {
        v = (5 * sin((double)(i + 1)) + left + right) / 4;
      } else {
        const double t = i % 2 == 0 ? 2 : -2;
        v = (2 * t + left + right) / (2 + (i > 0) + (i + 1 < n));
      }
      x[i] = v < lo ? lo : v > hi ? hi : v;
    }
}

/* A run's status follows its answer, not the units of the objective nor the number of
   variables: status 0 wherever the design lies at the optimum, for f and for W f alike.
   The sum of weighted squares ended with status 1 "the projected gradient is not small" at
   n = 100 for W = 1e4 and 1e8 (2e-10 from the optimum), with status 0 at n = 99; the
   tridiagonal quadratic of 200 variables on differenced gradients with status 1 at f within
   2e-10 of its optimum; and at 10^4 variables, where conjugate gradients are the default,
   the alternating problem claimed convergence with status 0 at a design 0.01 off its
   optimum, whose largest projected-gradient component was 2e-2. A claim of convergence
   holds a design within 1e-4 of the optimum and a value within 1e-8 of the fall from the
   start. */
/* Runs the rows from first up to (not including) last of the table. */
static void test_the_status_follows_the_answer_not_the_units(size_t first, size_t last) {
  static const struct {
    Scaled problem;
    int numerical;
  } cases[] = {{{BOWL, 99, 1}, 0},          {{BOWL, 100, 1}, 0},        {{BOWL, 99, 1e4}, 0},
               {{BOWL, 100, 1e4}, 0},       {{BOWL, 100, 1e8}, 0},      {{BOWL, 99, 1e8}, 0},
               {{CHAINED, 100, 1e6}, 0},    {{TRIDIAGONAL, 200, 1}, 1}, {{TRIDIAGONAL, 150, 1}, 1},
               {{ALTERNATING, 10000, 1}, 0}};
  size_t k;
  for (k = first; k < last && k < sizeof cases / sizeof cases[0]; ++k) {
    const Scaled* c = &cases[k].problem;
    const unsigned n = c->n;
    const int numerical = cases[k].numerical;
    double box[2];
    double *x0 = malloc(n * sizeof *x0), *x = malloc(n * sizeof *x), *xs = malloc(n * sizeof *xs),
           *g = malloc(n * sizeof *g);
    const double** bounds = malloc(n * sizeof *bounds);
    int *rows = malloc(n * sizeof *rows), *columns = malloc(n * sizeof *columns);
    QXOptSolverImpl* s = QXOptSolverNew((void*)c);
    int count = 1, statuses[1], sSize = 1, xSize = (int)n, fSize = 1, status;
    double f = NAN, f0, fs, distance = INFINITY;
    unsigned i;
    box[0] = scaled_lower(c->problem);
    box[1] = scaled_upper(c->problem);
    CHECK(x0 && x && xs && g && bounds && rows && columns && s);
    if (!x0 || !x || !xs || !g || !bounds || !rows || !columns || !s) return;
    for (i = 0; i < n; ++i) {
      x0[i] = scaled_start(c->problem, i);
      bounds[i] = box;
      rows[i] = 0;
      columns[i] = (int)i;
    }
    if (numerical) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/DiffType", "Numerical");
    CHECK_EQ_INT(QXOptSolverSetVariables(s, n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, scaled_evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)!numerical,
                                         numerical ? 0u : n, numerical ? NULL : rows, numerical ? NULL : columns, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    status = status_of(s);
    scaled_optimum(c, xs);
    fs = scaled_objective(c, xs, g);
    f0 = scaled_objective(c, x0, g);
    if (QXOptSolverGetResults(s, &count, statuses, &sSize, x, &xSize, &f, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL) &&
        count >= 1) {
      distance = 0;
      for (i = 0; i < n; ++i)
        if (fabs(x[i] - xs[i]) > distance) distance = fabs(x[i] - xs[i]);
    }
    if (status != 0 || distance > 1e-4 || f - fs > 1e-8 * (f0 - fs))
      fprintf(stderr, "problem %d, n = %u, W = %g, %s: status %d, f - f* = %g, distance %g, %s\n", (int)c->problem, n,
              c->weight, numerical ? "differenced" : "analytic", status, f - fs, distance, solver_message(s));
    CHECK_EQ_INT(status, 0);
    CHECK(distance <= 1e-4);
    CHECK(f - fs <= 1e-8 * (f0 - fs));
    QXOptSolverFree(s);
    free(x0);
    free(x);
    free(xs);
    free(g);
    free(bounds);
    free(rows);
    free(columns);
  }
}

/* Problems whose verdict must not depend on the objective's units: the objective (and its
   gradient) is W times the problem's, W from 1e-8 to 1e8, and the optimum is known. */
enum Unit { UNIT_CHAINED, UNIT_HS35, UNIT_HS71, UNIT_EXPENSIVE };
typedef struct UnitRun {
  enum Unit problem;
  unsigned n;
  double weight;
  unsigned long evaluations; /* points sent to evaluate */
} UnitRun;

/* The constraints' count and bounds, the box, the start and the optimal value. */
static unsigned unit_constraints(enum Unit p) { return p == UNIT_HS35 ? 1 : p == UNIT_HS71 ? 2 : 0; }
static double unit_optimum(enum Unit p) { return p == UNIT_HS35 ? 1.0 / 9.0 : p == UNIT_HS71 ? 17.0140172891 : 0; }

/* The problem's objective at x (unweighted), its gradient into g, its constraints into c and
   their Jacobian, row by row, into j: the chained Rosenbrock sum on [-5, 5]^n (f* = 0 at
   x = 1); HS35, 9 - 8 x0 - 6 x1 - 4 x2 + 2 x0^2 + 2 x1^2 + x2^2 + 2 x0 x1 + 2 x0 x2 with
   x0 + x1 + 2 x2 <= 3, x >= 0 (f* = 1/9 at (4/3, 7/9, 4/9)); HS71, x0 x3 (x0 + x1 + x2) + x2
   with x0 x1 x2 x3 >= 25, sum x_i^2 = 40, 1 <= x <= 5 (f* = 17.0140173). */
static double unit_objective(enum Unit p, unsigned n, const double* x, double* g, double* c, double* j) {
  if (p == UNIT_HS35) {
    g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2], g[1] = -6 + 4 * x[1] + 2 * x[0], g[2] = -4 + 2 * x[2] + 2 * x[0];
    c[0] = x[0] + x[1] + 2 * x[2];
    j[0] = 1, j[1] = 1, j[2] = 2;
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] + 2 * x[0] * x[1] +
           2 * x[0] * x[2];
  }
  if (p == UNIT_HS71) {
    const double s = x[0] + x[1] + x[2];
    unsigned i;
    g[0] = x[3] * (2 * x[0] + x[1] + x[2]), g[1] = x[0] * x[3], g[2] = x[0] * x[3] + 1, g[3] = x[0] * s;
    c[0] = x[0] * x[1] * x[2] * x[3], c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
    j[0] = x[1] * x[2] * x[3], j[1] = x[0] * x[2] * x[3], j[2] = x[0] * x[1] * x[3], j[3] = x[0] * x[1] * x[2];
    for (i = 0; i < 4; ++i) j[4 + i] = 2 * x[i];
    return x[0] * x[3] * s + x[2];
  }
  return stationarity_objective(ROSENBROCK, n, x, g);
}

static short unit_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                           unsigned count, unsigned width, unsigned responseCount) {
  UnitRun* run = (UnitRun*)userData;
  const unsigned m = unit_constraints(run->problem);
  double values[1 + 2 + 8 + 2 * 8];
  unsigned k, i;
  run->evaluations += count;
  for (k = 0; k < count; ++k) {
    values[0] = run->weight * unit_objective(run->problem, width, points + (size_t)k * width, values + 1 + m,
                                             values + 1, values + 1 + m + width);
    for (i = 0; i < width; ++i) values[1 + m + i] *= run->weight;
    for (i = 0; i < responseCount && i < 1 + m + width + m * width; ++i)
      if (requested[(size_t)k * responseCount + i]) {
        responses[(size_t)k * responseCount + i] = values[i];
        returned[(size_t)k * responseCount + i] = 1;
      }
  }
  return 1;
}

/* The largest violation of the box and the constraints at x. */
static double unit_violation(enum Unit p, const double* x) {
  double g[8], c[2] = {0, 0}, j[16], worst = 0;
  unsigned i;
  const double lo = p == UNIT_HS35 ? 0 : 1, hi = p == UNIT_HS35 ? 3.4028234663852886e38 : 5;
  if (p != UNIT_HS35 && p != UNIT_HS71) return 0;
  unit_objective(p, p == UNIT_HS35 ? 3 : 4, x, g, c, j);
  for (i = 0; i < (p == UNIT_HS35 ? 3u : 4u); ++i) worst = fmax(worst, fmax(lo - x[i], x[i] - hi));
  if (p == UNIT_HS35) return fmax(worst, c[0] - 3);
  return fmax(worst, fmax(25 - c[0], fabs(c[1] - 40)));
}

/* One run of the row: status, the first converged design's (or the first design's) value in
   the problem's units, its distance from the optimum, the evaluations and the message. The
   surrogate-based row is the valley of two variables on [-2, 2]^2 hinted expensive, with an
   evaluation limit of 30 and 10 iterations, without gradients. The constrained rows ask for
   the constraints within 1e-8, as the runs of the HS set do. */
typedef struct UnitOutcome {
  int status;
  double f, distance, violation;
  unsigned long evaluations;
  char message[1024];
} UnitOutcome;

static UnitOutcome unit_run(enum Unit problem, unsigned n, double weight, const char* techniques) {
  static const double hs35Box[2] = {0, 3.4028234663852886e38}, hs71Box[2] = {1, 5}, chainBox[2] = {-5, 5},
                      valleyBox[2] = {-2, 2};
  static const double hs35Lower[1] = {-3.4028234663852886e38}, hs35Upper[1] = {3}, hs71Lower[2] = {25, 40},
                      hs71Upper[2] = {3.4028234663852886e38, 40};
  const unsigned m = unit_constraints(problem);
  const int expensive = problem == UNIT_EXPENSIVE;
  UnitRun run;
  UnitOutcome o;
  double x0[8], xs[64 * 8], fs[64];
  const double* bounds[8];
  int rows[8], columns[8], crows[16], ccolumns[16], statuses[64], count = 64, sSize = 64, xSize, fSize = 64, k,
                                                                  best = -1;
  unsigned i;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* options;
  if (problem == UNIT_HS35) n = 3;
  if (problem == UNIT_HS71) n = 4;
  if (expensive) n = 2;
  run.problem = problem, run.n = n, run.weight = weight, run.evaluations = 0;
  s = QXOptSolverNew(&run);
  options = QXOptSolverGetOptionsManager(s);
  memset(&o, 0, sizeof o);
  for (i = 0; i < n; ++i) {
    x0[i] = problem == UNIT_HS35 ? 0.5 : problem == UNIT_HS71 ? (i == 0 || i == 3 ? 1 : 5) : i % 2 == 0 ? -1.2 : 1;
    bounds[i] = problem == UNIT_HS35 ? hs35Box : problem == UNIT_HS71 ? hs71Box : expensive ? valleyBox : chainBox;
    rows[i] = 0, columns[i] = (int)i;
  }
  for (i = 0; i < m * n; ++i) crows[i] = (int)(i / n), ccolumns[i] = (int)(i % n);
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXOpt/Techniques", techniques), 1);
  if (m > 0) CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXOpt/ConstraintsTolerance", "1e-8"), 1);
  if (expensive) {
    unsigned hinted[2] = {0, 0};
    const char* names[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
    const char* values[2] = {"Expensive", "30"};
    CHECK_EQ_INT(QXOptionsManagerSetOption(options, "QXOpt/MaximumIterations", "10"), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, unit_evaluate, 1, 0, NULL, NULL, 2, hinted, names, values, 0, 0, NULL, NULL,
                                         0, 0, NULL, NULL, NULL, NULL),
                 1);
  } else {
    CHECK_EQ_INT(QXOptSolverSetVariables(s, n, x0, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, unit_evaluate, 1, m, problem == UNIT_HS35 ? hs35Lower : hs71Lower,
                                         problem == UNIT_HS35 ? hs35Upper : hs71Upper, 0, NULL, NULL, NULL, 1, n, rows,
                                         columns, m > 0, m * n, crows, ccolumns, NULL, NULL),
                 1);
  }
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
  o.status = status_of(s);
  o.evaluations = run.evaluations;
  snprintf(o.message, sizeof o.message, "%s", solver_message(s));
  xSize = 64 * (int)n;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL))
    count = 0;
  for (k = 0; k < count && k < 64; ++k)
    if (best < 0 && statuses[k] == 0) best = k;
  if (best < 0 && count > 0) best = 0;
  o.f = o.distance = o.violation = NAN;
  if (best >= 0) {
    o.f = fs[best] / weight;
    o.violation = unit_violation(problem, xs + (size_t)best * n);
    o.distance = 0;
    for (i = 0; i < n; ++i) o.distance = fmax(o.distance, fabs(xs[(size_t)best * n + i] - 1));
  }
  QXOptSolverFree(s);
  return o;
}

/* f and W f get one verdict, with constraints as without and on any number of variables:
   status 0 at the optimum, or status 1. The rows are runs with analytic gradients from the
   standard starts (the chained Rosenbrock sum from (-1.2, 1, -1.2, ...)). Their tests allowed
   max(1, |f|) as the objective's scale, a floor of 1 that has no meaning in the caller's
   units, and the descent estimates took gradients below 1.2e-8 for none: at W = 1e-8 the
   chained sum ended with status 0 at 0.59, 0.49 and 0.46 from its optimum for n = 2, 3 and 4
   by default and at 0.44, 0.15, 0.42 and 0.12 for n = 2 ... 5 under "[NCG]"; HS35 with status 0
   at its start (f = 2.25) under every technique; HS71 at f = 17.485 by default, 17.445 under
   "[SQP]" and 17.453 under "[FD]"; at W = 1e-4 HS35 at 0.11459 ("[SQP]"), 0.11314 ("[FD]") and
   0.15711 ("[MoM]"), HS71 at 17.0507 ("[FD]"); the surrogate-based search with "Optimization
   finished." at f = 211 while at W = 1 and 1e8 it spends its budget (status 1). A converged
   design (status 0) of the chained sum lies within 2e-3 of x = 1 (the claim test of a
   bounded problem allows a component of the projected gradient of tol (f0 - f) / n: about
   1e-3 here) with f below 1e-6 f0; of HS35 and HS71 within 1e-6 max(1, |f*|) of f* and a
   violation of 1e-6; the surrogate-based row ends with status 1. */
static const double kUnitWeights[] = {1e-8, 1e-4, 1, 1e4, 1e8};
static void test_the_verdict_follows_the_answer_not_the_units(enum Unit problem, const char* const* techniques,
                                                              unsigned fromN, unsigned toN) {
  size_t t, w;
  unsigned n;
  for (t = 0; techniques[t]; ++t)
    for (n = fromN; n <= toN; ++n)
      for (w = 0; w < sizeof kUnitWeights / sizeof *kUnitWeights; ++w) {
        const char* technique = strcmp(techniques[t], "default") == 0 ? NULL : techniques[t];
        const UnitOutcome o = unit_run(problem, n, kUnitWeights[w], technique);
        const double optimum = unit_optimum(problem);
        double x0[8], g[8], c[2], j[16], f0;
        unsigned i;
        int ok;
        for (i = 0; i < n && i < 8; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1;
        f0 = unit_objective(UNIT_CHAINED, n, x0, g, c, j);
        if (problem == UNIT_CHAINED)
          ok = o.status == 1 || (o.status == 0 && o.distance <= 2e-3 && o.f <= 1e-6 * f0);
        else if (problem == UNIT_EXPENSIVE)
          ok = o.status == 1;
        else
          ok = o.status == 1 ||
               (o.status == 0 && fabs(o.f - optimum) <= 1e-6 * fmax(1, fabs(optimum)) && o.violation <= 1e-6);
        if (!ok)
          fprintf(stderr,
                  "  problem %d, n = %u, W = %g, %s: status %d, f = %.10g, distance %g, violation %g, %lu "
                  "evaluations, %s\n",
                  (int)problem, n, kUnitWeights[w], techniques[t], o.status, o.f,
                  o.distance, o.violation, o.evaluations, o.message);
        CHECK(ok);
      }
}

/* Without a limit a small instance of the same problem solves; no technique takes more than
   100000 variables. */
static void test_small_solves(void) {
  CHECK_EQ_INT(separable_status(30, 0), 0);
  CHECK_EQ_INT(separable_status(100001, 0), 11);
}

int main(int argc, char** argv) {
  /* An argument picks one group, so that each group runs in a process of its own; without
     one, every group runs. */
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  if (group == 0 || group == 1) {
    test_small_solves();
    /* The children are forked before any run has started the OpenMP threads, which a child
       would not have. */
    test_memory_limits();
    test_time_limit_inside_sub_problems();
    test_time_limit_inside_difference_sweeps();
    test_time_limit_inside_archive_reductions();
  }
  if (group == 0 || group == 2) test_claims_convergence_only_where_stationary();
  /* The bowls in two halves, the scaled valley, then the differenced and the many-variable
     rows. */
  if (group == 0 || group == 3) test_the_status_follows_the_answer_not_the_units(0, 3);
  if (group == 0 || group == 4) test_the_status_follows_the_answer_not_the_units(3, 6);
  if (group == 0 || group == 5) test_the_status_follows_the_answer_not_the_units(6, 7);
  if (group == 0 || group == 6) test_the_status_follows_the_answer_not_the_units(7, (size_t)-1);
  /* The verdicts in the objective's units: the chained sum by default and under conjugate
     gradients, the constrained problems under each technique, the surrogate-based search. */
  {
    static const char* const chained[] = {"default", "[NCG]", NULL};
    static const char* const constrained[] = {"default", "[SQP]", "[SQ2P]", "[FD]", "[MoM]", NULL};
    static const char* const expensive[] = {"default", NULL};
    if (group == 0 || group == 7) test_the_verdict_follows_the_answer_not_the_units(UNIT_CHAINED, chained, 2, 5);
    if (group == 0 || group == 8) test_the_verdict_follows_the_answer_not_the_units(UNIT_HS35, constrained, 3, 3);
    if (group == 0 || group == 9) test_the_verdict_follows_the_answer_not_the_units(UNIT_HS71, constrained, 4, 4);
    if (group == 0 || group == 10) test_the_verdict_follows_the_answer_not_the_units(UNIT_EXPENSIVE, expensive, 2, 2);
  }
  return check_summary();
}
