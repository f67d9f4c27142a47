/* The default technique on unconstrained problems from far starts, where the watch over the
   descent's past locations sees no progress: the mean of its last points lies within their
   spread of the mean of earlier ones, while the objective fell by orders of magnitude between
   them and the steps had just grown again along a curved valley. The simplex-based nearby
   search then ends at its iteration limit and the run ends with status 1 there. Each row pins
   how the run ends (status 1, the value it ends at, the objective values it took) and that the
   message says what happened, not which component stopped it. Rows of the Moré-Garbow-
   Hillstrom set (bench/opt/mgh/MGHProblems.h). */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "../../bench/opt/mgh/MGHProblems.h"
#include "opt_hs_runs.h"

static const MGHInstance* current;
static double factor;
static unsigned long objective_values;
static double watch_f(int n, const double* x) {
  (void)n;
  return mgh_value(current, x, NULL);
}
static void watch_g(int n, const double* x, double* g) {
  (void)n;
  mgh_value(current, x, g);
}
static void watch_start(int n, double* x) {
  current->start(n, x);
  for (int i = 0; i < n; ++i) x[i] *= factor;
}
static void count_values(const double* x, const short* requested, unsigned responseCount) {
  (void)x;
  if (responseCount > 0 && requested[0]) ++objective_values;
}

typedef struct WatchRow {
  const char* instance;
  double factor;
  int analytic;
  double f;              /* the value the run ends at */
  unsigned long values;  /* the objective values it took */
  int window, iterations; /* the watch's window and the nearby search's iteration limit */
} WatchRow;
static const WatchRow kRows[] = {
    {"rosenbrock", 100, 1, 121.8433168, 39, 7, 7},  {"rosenbrock", 100, 0, 102.8853198, 191, 7, 28},
    {"rosenbrock", 10, 0, 13.04621302, 160, 7, 26}, {"wood", 10, 1, 2.528125916, 181, 13, 119},
    {"wood", 10, 0, 1.884144053, 833, 13, 114},     {"freudroth", 10, 1, 61.21205931, 63, 7, 28},
};

static void run(const WatchRow* r) {
  const MGHInstance* m = NULL;
  for (int k = 0; k < mgh_instance_count; ++k)
    if (strcmp(mgh_instances[k].name, r->instance) == 0) m = &mgh_instances[k];
  CHECK(m != NULL);
  if (!m) return;
  current = m, factor = r->factor, objective_values = 0;
  const HSProblem p = {m->name, m->n, watch_f, watch_g, hs_free, watch_start, m->optimum, HS_NO_CONSTRAINTS};
  Caller caller = {&p, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver_with(&caller, NULL, r->analytic, NULL, NULL);
  double x[MGH_MAX_N], f = NAN;
  char message[1024], expected[256];
  hs_observe = count_values;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  hs_observe = NULL;
  last_error(s, message, sizeof message);
  {
    enum { kDesigns = 16 };
    static double xs[kDesigns * MGH_MAX_N], fs[kDesigns];
    static int statuses[kDesigns];
    int count = kDesigns, sSize = kDesigns, xSize = kDesigns * m->n, fSize = kDesigns;
    CHECK(QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                                NULL, NULL, NULL, NULL) &&
          count >= 1);
    if (count >= 1) f = fs[0], memcpy(x, xs, sizeof(double) * (size_t)m->n);
  }
  fprintf(stderr, "%s from %g x0, %s: status %d, f = %.10g, %lu objective values (%lu points): %s\n", m->name,
          r->factor, r->analytic ? "analytic" : "differenced", status_of(s), f, objective_values, caller.evaluations,
          message);
  CHECK_EQ_INT(status_of(s), 1);
  CHECK(fabs(f - r->f) <= 1e-6 * r->f);
  /* Within a tenth of the values the run took when it was listed. */
  CHECK(objective_values <= r->values + r->values / 10 && objective_values + r->values / 10 >= r->values);
  snprintf(expected, sizeof expected,
           "The descent made no progress: the mean of its last %d points lay within their spread of the mean of %d "
           "points before them; the nearby search ended at its iteration limit (%d iterations) without converging",
           r->window, r->window, r->iterations);
  /* The warning that ends the run is its message, with its closing mark. */
  CHECK(strncmp(message, expected, strlen(expected)) == 0 && strlen(message) == strlen(expected) + 1);
  CHECK(strstr(message, "squashing") == NULL);
  QXOptSolverFree(s);
}

int main(void) {
  for (size_t k = 0; k < sizeof kRows / sizeof *kRows; ++k) run(&kRows[k]);
  return check_summary();
}
