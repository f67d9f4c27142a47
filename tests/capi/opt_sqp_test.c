/* The SQP solver end to end through the C interface: HS71 through "QXOpt/Techniques" =
   "[SQP]" with analytic and with numerical derivatives, HS35 with analytic gradients under
   "[SQP]", "[SQ2P]" and the default policy, set N (the benchmark's problems header:
   nonlinear constraints) with analytic, numerical and framed gradients, set Q (quadratic
   objectives, linear constraints) with analytic and numerical ones, a two-variable problem
   with the filter and with the merit line search, "QXOpt/EnsureFeasibility", an infeasible
   problem through the restoration phase, runs with the merit line search that repeat
   exactly whatever ran between or beside them, "[SQP]" refused on an unconstrained problem,
   problems with constraints and no objective solved by the default policy, and Rosenbrock
   in a disk solved by every technique for constrained problems. */
#define _POSIX_C_SOURCE 200112L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/hs/HSProblems.h"
#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"
#include "opt_hs_runs.h"

static QXOptSolverImpl* make_solver(Caller* caller, int analytic, const char* option, const char* value) {
  return make_solver_with(caller, "[SQP]", analytic, option, value);
}

static int solve_and_check(const HSProblem* p, int analytic, const char* option, const char* value, double* x,
                           double tolerance) {
  return solve_and_check_with("[SQP]", p, analytic, option, value, x, tolerance);
}

/* HS71 from (1, 5, 5, 1): f* = 17.0140173 at (1, 4.7430, 3.8211, 1.3794). */
static void test_hs71(void) {
  const HSProblem* p = problem_named("HS71");
  int analytic;
  for (analytic = 1; analytic >= 0; --analytic) {
    double x[4] = {NAN, NAN, NAN, NAN};
    CHECK(solve_and_check(p, analytic, NULL, NULL, x, 1e-6 / 17.0140173));
    CHECK_NEAR(x[0], 1.0, 1e-4);
    CHECK_NEAR(x[1], 4.7430, 1e-4);
    CHECK_NEAR(x[2], 3.8211, 1e-4);
    CHECK_NEAR(x[3], 1.3794, 1e-4);
  }
}

/* HS35 from (0.5, 0.5, 0.5) with analytic gradients: f* = 1/9 at (4/3, 7/9, 4/9). The first
   step reaches (2, 1, 0), where -g = (-2, -2, 0) is a feasible descent (the constraint's
   multiplier would be -2) and the gradient's last entry is 2^-49 instead of 0; the run goes
   on to the optimum instead of claiming convergence there, under SQP, SQ2P and the default
   policy. */
static void test_hs35(void) {
  static const char* const techniques[] = {"[SQP]", "[SQ2P]", NULL};
  const HSProblem* p = problem_named("HS35");
  size_t t;
  for (t = 0; t < sizeof techniques / sizeof techniques[0]; ++t) {
    double x[3] = {NAN, NAN, NAN};
    CHECK(solve_and_check_with(techniques[t], p, 1, NULL, NULL, x, 1e-6));
    CHECK_NEAR(x[0], 4.0 / 3.0, 1e-4);
    CHECK_NEAR(x[1], 7.0 / 9.0, 1e-4);
    CHECK_NEAR(x[2], 4.0 / 9.0, 1e-4);
  }
}

/* Every problem of set N: status 0, f within 1e-6 · max(1, |f*|), violation <= 1e-6. */
static void test_set_n(void) {
  int i;
  for (i = 0; i < hs_set_n_count; ++i) {
    double x[HS_MAX_DIM];
    CHECK(solve_and_check(&hs_set_n[i], 1, NULL, NULL, x, 1e-6));
  }
}

/* Set N with numerical gradients, and set Q (quadratic objectives, linear constraints, no
   hints) with analytic and numerical gradients. With differenced gradients SQP stops short
   on HS40 and HS79 with status 1 ("SQPSolver: Unable to accept step, or step too small.
   Reset Hessian as last resort!"). */
static void test_set_n_numerical(void) {
  static const HSNote notes[] = {HS_NOT_REACHED("HS40"), HS_NOT_REACHED("HS79"), HS_END_OF_NOTES};
  check_rows(hs_set_n, hs_set_n_count, "[SQP]", notes, 0, hs_set_n_count, 0);
}

static void test_set_q(void) {
  static const HSNote notes[] = {HS118_TIGHT_TOLERANCE, HS_END_OF_NOTES};
  int analytic;
  for (analytic = 1; analytic >= 0; --analytic)
    check_rows(hs_set_q, hs_set_q_count, "[SQP]", notes, 0, hs_set_q_count, analytic);
}

/* The objective value a run ends with (NAN without a result) and the points it evaluated:
   the converged design's, or else, for a run that ends improved but not converged (status
   1), its best feasible design's. */
static double run_value(const HSProblem* p, const char* option, const char* value, unsigned long* evaluations) {
  double x[HS_MAX_DIM], f = NAN;
  Caller caller = {p, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver(&caller, 0, option, value);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  if (!first_result(s, p->n, x, &f)) {
    int count = 64, statuses[64], sSize = 64, fSize = 64, k;
    double fs[64];
    f = NAN;
    if (status_of(s) == 1 && QXOptSolverGetResults(s, &count, statuses, &sSize, NULL, NULL, fs, &fSize, NULL, NULL,
                                                   NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL))
      for (k = 0; k < count && k < 64; ++k)
        if (statuses[k] == 1 && !(fs[k] >= f)) f = fs[k];
  }
  *evaluations = caller.evaluations;
  QXOptSolverFree(s);
  return f;
}

/* Set N with framed gradients ("QXOpt/DiffType" = "Framed") ends with status 0 at the
   optima (f within 1e-6 · max(1, |f*|)) that numerical gradients reach; the evaluation
   counts of both are printed side by side. On HS11, HS39 and HS60 the framed run ends at the
   optimum's value with a projected gradient of 2e-4, 5.2e-5 and 3e-5 of the start's scale,
   above the tolerance: status 1, the design at f*. */
static void test_set_n_framed(void) {
  static const char* const unconverged[] = {"HS11", "HS39", "HS60"};
  int i, k;
  for (i = 0; i < hs_set_n_count; ++i) {
    const HSProblem* p = &hs_set_n[i];
    const double scale = fabs(p->optimum) > 1 ? fabs(p->optimum) : 1;
    double x[HS_MAX_DIM];
    unsigned long numerical, framed;
    const double f = run_value(p, NULL, NULL, &numerical);
    int listed = 0;
    for (k = 0; k < 3; ++k) listed = listed || strcmp(p->name, unconverged[k]) == 0;
    if (listed) {
      const double g = run_value(p, "QXOpt/DiffType", "Framed", &framed);
      CHECK(fabs(g - p->optimum) <= 1e-6 * scale);
    } else {
      CHECK(solve_and_check(p, 0, "QXOpt/DiffType", "Framed", x, 1e-6));
    }
    framed = hs_last_evaluations;
    CHECK(fabs(f - p->optimum) <= 1e-6 * scale);
    fprintf(stderr, "  set N %-6s evaluations: numerical %lu, framed %lu\n", p->name, numerical, framed);
  }
}

/* (x0 − 1)² + (x1 − 2)² with x0² + x1² <= 1: (1, 2)/√5, f = 6 − 2√5. */
static double disk_f(int n, const double* x) {
  (void)n;
  return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
}
static void disk_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 1), g[1] = 2 * (x[1] - 2);
}
static void disk_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void disk_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 2 * x[0], j[1] = 2 * x[1];
}
static void disk_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 1;
}
static void disk_start(int n, double* x) {
  (void)n;
  x[0] = x[1] = 0;
}
static const HSProblem disk = {"disk", 2,      disk_f, disk_g,  hs_free, disk_start, 1.527864045000421,
                               1,      disk_c, disk_j, disk_cb, 0,       0};

static void test_disk_with_both_line_searches(void) {
  const char* options[2] = {NULL, "/Algorithms/SQPSolver/Linesearch/use_filter_linesearch"};
  const char* values[2] = {NULL, "false"};
  int k;
  for (k = 0; k < 2; ++k) {
    double x[2] = {NAN, NAN};
    CHECK(solve_and_check(&disk, 1, options[k], values[k], x, 1e-4));
    CHECK_NEAR(x[0], 0.4472135955, 1e-4);
    CHECK_NEAR(x[1], 0.894427191, 1e-4);
  }
}

/* "QXOpt/EnsureFeasibility" raises the filter's barrier, says so, and ends at the same point. */
static void test_ensure_feasibility(void) {
  double x[2] = {NAN, NAN}, f = NAN;
  Caller caller = {&disk, NULL, 0,   0, "SQP filter barrier is raised to conform with 'EnsureFeasibility' option.",
                   0,     0,    NULL};
  QXOptSolverImpl* s = make_solver(&caller, 1, "QXOpt/EnsureFeasibility", "True");
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(caller.seen);
  CHECK(first_result(s, 2, x, &f));
  CHECK_NEAR(f, disk.optimum, 1e-4);
  CHECK_NEAR(x[0], 0.4472135955, 1e-4);
  CHECK_NEAR(x[1], 0.894427191, 1e-4);
  QXOptSolverFree(s);
}

/* min −1000 x0 with x0 <= 1: a multiplier of 1000. */
static double steep_f(int n, const double* x) {
  (void)n;
  return -1000 * x[0];
}
static void steep_g(int n, const double* x, double* g) {
  (void)n, (void)x;
  g[0] = -1000;
}
static void steep_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0];
}
static void steep_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1;
}
static void steep_start(int n, double* x) {
  (void)n;
  x[0] = 0;
}
static const HSProblem steep = {"steep", 1,       steep_f, steep_g, hs_free, steep_start, -1000, 1,
                                steep_c, steep_j, disk_cb, 0,       0};

enum { kRecorded = 1 << 16 };

/* One deterministic run with the merit line search, every evaluated point recorded. The
   solver is made and checked on the calling thread; a run on a thread of its own only executes
   it (the checks count on the calling thread). */
typedef struct MeritRun {
  QXOptSolverImpl* solver;
  int executed, status;
} MeritRun;

static MeritRun merit_solver(Caller* caller) {
  MeritRun r = {NULL, 0, -100};
  r.solver = make_solver(caller, 1, "/Algorithms/SQPSolver/Linesearch/use_filter_linesearch", "false");
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(r.solver), "QXOpt/Deterministic", "True"), 1);
  return r;
}

static void* merit_execute(void* argument) {
  MeritRun* r = (MeritRun*)argument;
  r->executed = QXOptSolverExecute(r->solver, QXOptModeOptimization, &no_designs);
  r->status = status_of(r->solver);
  return NULL;
}

static void merit_finish(MeritRun* r) {
  CHECK_EQ_INT(r->executed, 1);
  CHECK_EQ_INT(r->status, 0);
  QXOptSolverFree(r->solver);
}

static void merit_run(Caller* caller) {
  MeritRun r = merit_solver(caller);
  merit_execute(&r);
  merit_finish(&r);
}

static Caller recording(const HSProblem* p) {
  Caller c = {p, (double*)malloc(sizeof(double) * kRecorded), kRecorded, 0, NULL, 0, 0, NULL};
  return c;
}

static int same_points(const Caller* a, const Caller* b) {
  return a->used == b->used && a->used > 0 && memcmp(a->points, b->points, sizeof(double) * a->used) == 0;
}

/* The merit line search's penalty floor belongs to each solve: a solve on a problem with
   large multipliers in between (or beside, on another thread) leaves a later solve of the
   first problem exactly as the first one went. */
static void test_merit_search_reproducible_across_solves(void) {
  int threaded;
  for (threaded = 0; threaded <= 1; ++threaded) {
    Caller s1 = recording(&disk), s2 = recording(&steep), s3 = recording(&disk);
    if (threaded) {
      pthread_t t1, t2;
      MeritRun r1 = merit_solver(&s1), r2 = merit_solver(&s2);
      int started1 = pthread_create(&t1, NULL, merit_execute, &r1) == 0;
      int started2 = pthread_create(&t2, NULL, merit_execute, &r2) == 0;
      if (started1) pthread_join(t1, NULL);
      if (started2) pthread_join(t2, NULL);
      CHECK(started1 && started2);
      merit_finish(&r1);
      merit_finish(&r2);
    } else {
      merit_run(&s1);
      merit_run(&s2);
    }
    merit_run(&s3);
    CHECK(same_points(&s1, &s3));
    free(s1.points), free(s2.points), free(s3.points);
  }
}

/* Constraint satisfaction (no objective): x0² + x1² <= 1 and x0 + x1 >= 1 on [−5, 5]², with
   analytic Jacobians; each evaluate call is counted. */
static int csp_calls;
static short csp_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                          unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  (void)userData;
  ++csp_calls;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double values[6] = {x[0] * x[0] + x[1] * x[1], x[0] + x[1], 2 * x[0], 2 * x[1], 1, 1};
    for (j = 0; j < responseCount && j < 6; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static QXOptSolverImpl* csp_solver(double x0, double x1, Caller* caller) {
  static const double box[2] = {-5, 5};
  static const double* bounds[2] = {box, box};
  static const int rows[4] = {0, 0, 1, 1}, columns[4] = {0, 1, 0, 1};
  const double start[2] = {x0, x1}, cl[2] = {-HS_INF, 1}, cu[2] = {1, HS_INF};
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, csp_evaluate, 0, 2, cl, cu, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 1, 4, rows,
                                       columns, NULL, NULL),
               1);
  return s;
}

/* The default policy solves a constraint-satisfaction problem with the feasibility solver:
   an infeasible start ends at a feasible point; a feasible start returns at once. */
static void test_constraint_satisfaction(void) {
  enum { kDesigns = 64 };
  static double xs[kDesigns * 2];
  static int statuses[kDesigns];
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * 2;
  Caller caller = {&disk, NULL, 0, 0, "Feasible input, nothing to do", 0, 0, NULL};
  QXOptSolverImpl* s = csp_solver(3, 3, &caller);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL));
  CHECK(count >= 1);
  if (count >= 1) {
    CHECK(xs[0] * xs[0] + xs[1] * xs[1] <= 1 + 1e-5);
    CHECK(xs[0] + xs[1] >= 1 - 1e-5);
  }
  CHECK(!caller.seen);
  QXOptSolverFree(s);

  csp_calls = 0;
  s = csp_solver(0.5, 0.5, &caller);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(caller.seen);
  CHECK(csp_calls <= 2); /* only the front end's evaluation of the start: values, then Jacobian */
  QXOptSolverFree(s);
}

/* Rosenbrock <= 1.5 on [−2, 2]² without objective: a band along the valley, (1, 1) and the
   points around it among its feasible ones. From (−1.2, 1) (Rosenbrock 24.2) the default
   policy ends at a feasible design (run status 0, the design not dominated, status 1), with
   analytic and with numerical gradients. */
static short valley_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double values[3];
    hs_rosen_g(2, x, values + 1);
    values[0] = hs_rosen_f(2, x);
    for (j = 0; j < responseCount && j < 3; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static void test_constraint_satisfaction_along_a_valley(void) {
  static const double box[2] = {-2, 2};
  static const double* bounds[2] = {box, box};
  static const int rows[2] = {0, 0}, columns[2] = {0, 1};
  static const double starts[][2] = {{-1.2, 1}, {-2, 2}, {2, -2}};
  const double cl[1] = {-HS_INF}, cu[1] = {1.5};
  size_t t;
  int analytic;
  for (t = 0; t < sizeof starts / sizeof starts[0]; ++t)
    for (analytic = 1; analytic >= 0; --analytic) {
      int count = 64, statuses[64], sSize = 64, xSize = 128, cSize = 64, i, feasible = 0;
      double xs[128], cs[64];
      char message[512];
      QXOptSolverImpl* s = QXOptSolverNew(NULL);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, starts[t], NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
      CHECK_EQ_INT(QXOptSolverSetResponses(s, valley_evaluate, 0, 1, cl, cu, 0, NULL, NULL, NULL, 0, 0, NULL, NULL,
                                           (short)analytic, analytic ? 2 : 0, analytic ? rows : NULL,
                                           analytic ? columns : NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
      CHECK(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, NULL, NULL, cs, &cSize, NULL, NULL, NULL,
                                  NULL, NULL, NULL, NULL, NULL));
      for (i = 0; i < count && i < 64; ++i)
        if (statuses[i] == 1) {
          CHECK(cs[i] <= 1.5 * (1 + 1e-5));
          CHECK_NEAR(cs[i], hs_rosen_f(2, xs + 2 * i), 1e-12);
          feasible = 1;
        }
      if (status_of(s) != 0 || !feasible) {
        last_error(s, message, sizeof message);
        fprintf(stderr, "  valley from (%g, %g), %s: status %d, %d designs, first at (%g, %g), c = %g: %s\n",
                starts[t][0], starts[t][1], analytic ? "analytic" : "numerical", status_of(s), count,
                count > 0 ? xs[0] : NAN, count > 0 ? xs[1] : NAN, count > 0 ? cs[0] : NAN, message);
      }
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(feasible);
      QXOptSolverFree(s);
    }
}

/* Rosenbrock in the disk x0² + x1² <= 1.5 on [−2, 2]² from (−1.2, 1): the constraint holds
   the minimum on the circle, f* = 0.00861565065990845 at (0.9072340, 0.8227555) (a
   one-dimensional minimization over the angle). Every technique for constrained problems
   and the default end converged there (status 0, f within 1e-6), with analytic and with
   numerical gradients. */
static void rosen_disk_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void rosen_disk_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 1.5;
}
static const HSProblem rosen_disk = {"Rosenbrock in the disk",
                                     2,
                                     hs_rosen_f,
                                     hs_rosen_g,
                                     hs_rosen_box,
                                     hs_rosen_start,
                                     0.00861565065990845,
                                     1,
                                     rosen_disk_c,
                                     disk_j,
                                     rosen_disk_cb,
                                     0,
                                     0};

static void test_rosenbrock_in_the_disk(void) {
  static const char* const techniques[] = {"[SQP]", "[SQ2P]", "[FD]", "[MoM]", NULL};
  size_t t;
  int analytic;
  for (t = 0; t < sizeof techniques / sizeof techniques[0]; ++t)
    for (analytic = 1; analytic >= 0; --analytic) {
      double x[2] = {NAN, NAN};
      CHECK(solve_and_check_with(techniques[t], &rosen_disk, analytic, NULL, NULL, x, 1e-6));
      CHECK_NEAR(x[0], 0.9072340, 1e-4);
      CHECK_NEAR(x[1], 0.8227555, 1e-4);
    }
}

/* (x0 − 1)² + x1² with x0² + x1² <= −1: no feasible point. The line search gives up at the
   infeasible iterates and the restoration phase runs its nested constraint-satisfaction
   solves; the run ends with the front end's infeasible status. */
static void never_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void never_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = -1;
}
static const HSProblem never = {"never", 2,       disk_f, disk_g,   hs_free, disk_start, 0.0,
                                1,       never_c, disk_j, never_cb, 0,       0};

static void test_infeasible_problem_goes_through_restoration(void) {
  Caller caller = {&never, NULL, 0, 0, "In feasibility restoration phase.", 0, 0, NULL};
  QXOptSolverImpl* s = make_solver(&caller, 1, "QXOpt/LogLevel", "Debug");
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 2);
  CHECK(caller.seen);
  QXOptSolverFree(s);
}

/* The disk problem whose constraint gradient (or objective gradient) is undefined
   everywhere but at the start: the first step is taken, and the next iteration's
   optimality test meets the undefined gradients. The run ends with the front end's final
   status rule: the solve's NaN/Inf status, with a feasible result design, is status 1 with
   the best feasible point seen (result status 1, not dominated, none converged), and the
   last error and the diagnostics hold the manager's NaN/Inf text. */
static int at_start(const double* x) { return x[0] == 0 && x[1] == 0; }
static void nan_row_j(int n, const double* x, double* j) {
  disk_j(n, x, j);
  if (!at_start(x)) j[0] = NAN;
}
static void nan_g(int n, const double* x, double* g) {
  disk_g(n, x, g);
  if (!at_start(x)) g[1] = NAN;
}
static const HSProblem nan_row = {"nan row", 2,      disk_f,    disk_g,  hs_free, disk_start, 0.0,
                                  1,         disk_c, nan_row_j, disk_cb, 0,       0};
static const HSProblem nan_gradient = {"nan gradient", 2,      disk_f,  nan_g, hs_free, disk_start, 0.0, 1,
                                       disk_c,         disk_j, disk_cb, 0,     0};

static void test_undefined_gradients_end_with_the_nan_text(void) {
  const HSProblem* problems[2] = {&nan_row, &nan_gradient};
  const char* texts[2] = {"Severe NaN/Inf numerical issues detected: Squash: undefined constraints gradients!",
                          "Severe NaN/Inf numerical issues detected: Squash: undefined gradients!"};
  int k;
  for (k = 0; k < 2; ++k) {
    char message[512];
    Caller caller = {problems[k], NULL, 0, 0, NULL, 0, 0, NULL};
    QXOptSolverImpl* s = make_solver(&caller, 1, NULL, NULL);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    CHECK_EQ_INT(status_of(s), 1);
    last_error(s, message, sizeof message);
    CHECK(strstr(message, texts[k]) != NULL);
    {
      char diagnostics[4096];
      size_t size = sizeof diagnostics;
      CHECK(QXOptSolverGetDiagnostics(s, diagnostics, &size));
      CHECK(strstr(diagnostics, texts[k]) != NULL);
    }
    {
      int count = 8, statuses[8], sSize = 8, xSize = 16, fSize = 8, i;
      double xs[16], fs[8];
      CHECK(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL,
                                  NULL, NULL, NULL, NULL, NULL));
      for (i = 0; i < count; ++i) CHECK(statuses[i] != 0);
      /* The best feasible point seen comes back as not dominated, not converged (status 1). */
      for (i = 0; i < count && statuses[i] != 1; ++i) continue;
      CHECK(i < count);
      if (i < count) {
        CHECK(isfinite(fs[i]) && isfinite(xs[2 * i]) && isfinite(xs[2 * i + 1]));
        CHECK(hs_violation(problems[k], xs + 2 * i) <= 1e-6);
      }
    }
    QXOptSolverFree(s);
  }
}

/* "threads" runs the one case that starts threads of its own, so only it runs under the
   thread checker; "set_n", "set_n_numerical" and "framed" run set N with analytic, numerical
   and framed gradients, "set_q" set Q with analytic and numerical ones; without an argument
   the program runs every other case. Each is a process of its own, so
   none runs for minutes under the sanitizers. */
int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(void);
  } groups[] = {{"threads", test_merit_search_reproducible_across_solves},
                {"set_n", test_set_n},
                {"set_n_numerical", test_set_n_numerical},
                {"set_q", test_set_q},
                {"framed", test_set_n_framed}};
  const char* group = argc > 1 ? argv[1] : "";
  size_t k;
  for (k = 0; k < sizeof groups / sizeof groups[0]; ++k)
    if (strcmp(group, groups[k].name) == 0) {
      groups[k].run();
      return check_summary();
    }
  test_hs71();
  test_hs35();
  test_disk_with_both_line_searches();
  test_ensure_feasibility();
  check_unconstrained_is_refused("[SQP]");
  test_constraint_satisfaction();
  test_constraint_satisfaction_along_a_valley();
  test_rosenbrock_in_the_disk();
  test_infeasible_problem_goes_through_restoration();
  test_undefined_gradients_end_with_the_nan_text();
  return check_summary();
}
