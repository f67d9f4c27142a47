/* The filter line-search SQP solver end to end through the C interface: its rows of the
   technique x problem table over set N (the benchmark's problems header: nonlinear
   constraints) and set Q (quadratic objectives, linear constraints) through
   "QXOpt/Techniques" = "[SQ2P]", with analytic and with numerical gradients, a two-variable
   problem with numerical gradients and its opening and closing log lines, three stalling
   descents under the default policy, a run intercepted by the squash search, and "[SQ2P]"
   refused on an unconstrained problem. */
#define _POSIX_C_SOURCE 200112L
#include "opt_hs_runs.h"

/* min x0² + x1² with x0 + x1 >= 1: (0.5, 0.5). */
static double half_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1];
}
static void half_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0], g[1] = 2 * x[1];
}
static void half_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] + x[1];
}
static void half_j(int n, const double* x, double* j) {
  (void)n, (void)x;
  j[0] = 1, j[1] = 1;
}
static void half_cb(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = HS_INF;
}
static void half_start(int n, double* x) {
  (void)n;
  x[0] = 2, x[1] = -1;
}
static const HSProblem half = {"half", 2, half_f, half_g, hs_free, half_start, 0.5, 1, half_c, half_j, half_cb, 0, 0};

/* What the log callback has seen of the two lines. */
static int started, finished;

static short lines_callback(int level, const char* text, void* userData) {
  (void)level, (void)userData;
  if (strstr(text, "STARTED SQ2P @ ")) started = 1;
  if (strstr(text, "FINISHED SQ2P: (")) finished = 1;
  return 1;
}

static void test_half_plane_numerical(void) {
  double x[2] = {NAN, NAN}, f = NAN, c;
  Caller caller = {&half, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver_with(&caller, "[SQ2P]", 0, "QXOpt/LogLevel", "Debug");
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, lines_callback, NULL), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(first_result(s, 2, x, &f));
  CHECK(fabs(x[0] - 0.5) <= 1e-3);
  CHECK(fabs(x[1] - 0.5) <= 1e-3);
  half_c(2, x, &c);
  CHECK(c >= 1 - 1e-5);
  CHECK(started);
  CHECK(finished);
  QXOptSolverFree(s);
}

/* Two-variable problems whose descent stalls: a kink minimum, a bowl under a deterministic
   perturbation of 1e-6 that breaks every finite difference of the default step, and the
   half-plane problem with the same perturbation (a minimum on a constraint); the default
   policy with "QXOpt/ObjectivesSmoothness" = "Noisy" and the default "QXOpt/DiffType", under
   which the noisy hint differentiates over the frame (forward differences of step 1.2e-6
   against a noise of 1e-6 carry no gradient at all). Each run ends with status 0 or 1 within
   "simplex_coordinate_tolerance" (1e-4, relative to max(1, |x*|)) of its KKT point. */
static double perturbation(const double* x) {
  const double s = sin(12345.678 * x[0] + 98765.4321 * x[1]) * 43758.5453;
  return 1e-6 * (s - floor(s) - 0.5);
}
static double kink_f(int n, const double* x) {
  (void)n;
  return fabs(x[0]) + fabs(x[1]) + x[0] * x[0];
}
static void kink_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = (x[0] > 0 ? 1 : -1) + 2 * x[0], g[1] = x[1] > 0 ? 1 : -1;
}
static double bowl_f(int n, const double* x) { return half_f(n, x) + perturbation(x); }
static void box(int n, double* l, double* u) {
  int i;
  for (i = 0; i < n; ++i) l[i] = -5, u[i] = 5;
}
static void off_start(int n, double* x) {
  (void)n;
  x[0] = 1.3, x[1] = -0.7;
}
static void no_c(int n, const double* x, double* c) { (void)n, (void)x, (void)c; }
static void no_j(int n, const double* x, double* j) { (void)n, (void)x, (void)j; }
static void no_cb(int m, double* l, double* u) { (void)m, (void)l, (void)u; }

/* A solver of the problem with numerical gradients under the noisy hint; an option name and
   value may follow. */
static QXOptSolverImpl* noisy_solver(Caller* caller, const char* option, const char* value) {
  QXOptSolverImpl* s = make_solver_with(caller, NULL, 0, "QXOpt/ObjectivesSmoothness", "Noisy");
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Auto"), 1);
  if (option) CHECK_EQ_INT(QXOptionsManagerSetOption(o, option, value), 1);
  return s;
}

/* Whether x lies within the squash's coordinate tolerance of the KKT point. */
static int near_kkt(const double* x, const double* kkt) {
  const double norm = sqrt(kkt[0] * kkt[0] + kkt[1] * kkt[1]);
  return hypot(x[0] - kkt[0], x[1] - kkt[1]) <= 1e-4 * (norm > 1 ? norm : 1);
}

/* The first result design whatever its status (a run ending with status 1 keeps no
   converged design). */
static int leading_result(QXOptSolverImpl* s, double* x) {
  double xs[2 * 64], fs[64];
  int statuses[64], count = 64, sSize = 64, xSize = 2 * 64, fSize = 64;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1 || count > 64)
    return 0;
  x[0] = xs[0], x[1] = xs[1];
  return 1;
}

static void test_stalling_descents(void) {
  struct {
    HSProblem p;
    double kkt[2];
  } cases[] = {
      {{"kink", 2, kink_f, kink_g, box, off_start, 0, 0, no_c, no_j, no_cb, 0, 0}, {0, 0}},
      {{"noisy bowl", 2, bowl_f, half_g, box, off_start, 0, 0, no_c, no_j, no_cb, 0, 0}, {0, 0}},
      {{"noisy half plane", 2, bowl_f, half_g, box, off_start, 0.5, 1, half_c, half_j, half_cb, 0, 0}, {0.5, 0.5}},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    double x[2] = {NAN, NAN}, f = NAN;
    int status, found;
    Caller caller = {&cases[k].p, NULL, 0, 0, NULL, 0, 0, NULL};
    QXOptSolverImpl* s = noisy_solver(&caller, NULL, NULL);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    status = status_of(s);
    found = first_result(s, 2, x, &f) || leading_result(s, x);
    CHECK(status == 0 || status == 1);
    CHECK(found);
    CHECK(near_kkt(x, cases[k].kkt));
    if (!(status == 0 || status == 1) || !found || !near_kkt(x, cases[k].kkt))
      fprintf(stderr, "  %s: status %d at (%.9g, %.9g), %lu evaluations\n", cases[k].p.name, status, x[0], x[1],
              caller.evaluations);
    QXOptSolverFree(s);
  }
}

/* With the squash watch set to fire after two stalled steps of the winding simplex, the kink
   run is intercepted by the squash search: the manager continues from the point the search
   reached, and the run ends there, at the kink, with the interception among its
   diagnostics. The kink's gradient keeps its size beside the minimum, and the design lies
   farther from it than the first-order test's differences reach: the status is 1 and the
   message says which test failed. */
static void test_interception_end_to_end(void) {
  static const HSProblem kink = {"kink", 2, kink_f, kink_g, box, off_start, 0, 0, no_c, no_j, no_cb, 0, 0};
  static const double origin[2] = {0, 0};
  char message[512];
  double x[2] = {NAN, NAN}, f = NAN;
  Caller caller = {&kink, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = noisy_solver(&caller, "/Algorithms/Squash/simplex_maximal_age_factor", "1");
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 1);
  last_error(s, message, sizeof message);
  CHECK(strstr(message, "fails the first-order test") != NULL);
  {
    char diagnostics[4096];
    size_t size = sizeof diagnostics;
    CHECK(QXOptSolverGetDiagnostics(s, diagnostics, &size));
    CHECK(strstr(diagnostics, "The descent wound around one simplex for too long") != NULL);
  }
  CHECK(!first_result(s, 2, x, &f));
  CHECK(leading_result(s, x));
  CHECK(near_kkt(x, origin));
  QXOptSolverFree(s);
}

/* "[SQ2P]" runs SQ2P or is refused: framed differences, which noisy responses without
   analytic gradients use under the default "QXOpt/DiffType", are not for it, and the manager
   would hand the problem to another solver. Each case on HS71: analytic gradients, the
   difference type, and whether the run is refused (status 6, nothing evaluated) or runs SQ2P
   (the Debug log names it) to the optimum. */
static void test_noisy_responses(void) {
  static const struct {
    int analytic;
    const char* diffType;
    int refused;
  } cases[] = {{0, "Auto", 1}, {0, "Framed", 1}, {0, "Numerical", 0}, {1, "Auto", 0}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    Caller caller = {problem_named("HS71"), NULL, 0, 0, "with optimizer 'SQ2P'", 0, 0, NULL};
    QXOptSolverImpl* s = make_solver_with(&caller, "[SQ2P]", cases[k].analytic, "QXOpt/ObjectivesSmoothness", "Noisy");
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    char message[512];
    double x[HS_MAX_DIM], f = NAN;
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", cases[k].diffType), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
    QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
    last_error(s, message, sizeof message);
    fprintf(stderr, "  [SQ2P] noisy, %s gradients, DiffType %s: status %d %s, SQ2P named %d, evaluations %lu\n",
            cases[k].analytic ? "analytic" : "no", cases[k].diffType, status_of(s), message, caller.seen,
            caller.evaluations);
    if (cases[k].refused) {
      CHECK_EQ_INT(status_of(s), 6);
      CHECK(strstr(message, "Technique 'SQ2P' does not support framed gradients") != NULL);
      CHECK_EQ_INT((int)caller.evaluations, 0);
    } else {
      CHECK(caller.seen);
      CHECK(first_result(s, caller.p->n, x, &f));
      CHECK(fabs(f - caller.p->optimum) <= 1e-4 * caller.p->optimum);
    }
    QXOptSolverFree(s);
  }
}

/* "numerical" runs set N with numerical gradients, "set_q" set Q with analytic and numerical
   ones; anything else the other cases and set N with analytic gradients: three processes.
   With differenced gradients SQ2P stops short on HS77 with status 1 ("SQ2P: Excessiveness
   0.00084853, step reduced"). */
int main(int argc, char** argv) {
  static const char* const unreached[] = {NULL};
  static const char* const unreachedNumerical[] = {"HS77", "HS106", NULL};
  static const HSNote setQ[] = {HS118_TIGHT_TOLERANCE, HS_END_OF_NOTES};
  const char* group = argc > 1 ? argv[1] : "";
  if (strcmp(group, "numerical") == 0) {
    check_set_n_rows_with("[SQ2P]", unreachedNumerical, 0, hs_set_n_count, 0);
    return check_summary();
  }
  if (strcmp(group, "set_q") == 0) {
    check_rows(hs_set_q, hs_set_q_count, "[SQ2P]", setQ, 0, hs_set_q_count, 1);
    check_rows(hs_set_q, hs_set_q_count, "[SQ2P]", setQ, 0, hs_set_q_count, 0);
    return check_summary();
  }
  test_noisy_responses();
  check_unconstrained_is_refused("[SQ2P]");
  test_half_plane_numerical();
  test_stalling_descents();
  test_interception_end_to_end();
  check_set_n_row("[SQ2P]", unreached);
  return check_summary();
}
