/* Our runner of "noisy N": set N with a deterministic relative perturbation of 1e-6 added to
   every response (r + 1e-6 · max(1, |r|) · h(x, response), h in [−1/2, 1/2)), derivatives
   left to the library (the default "QXOpt/DiffType"), the default policy, once with
   "QXOpt/ObjectivesSmoothness" and "QXOpt/ConstraintsSmoothness" = "Noisy" (differences over
   the frame, the squash watch on) and once with "Smooth" (forward differences of the default
   step, which the perturbation breaks). Forcing "Numerical" would make both hints run the
   same forward differences. A run reaches its problem at the first evaluated point
   whose exact objective is within 1e-4 · max(1, |f*|) above f* and whose exact constraints
   are violated by at most 1e-4; it counts the points passed to the evaluate callback until
   then and in all. One line per problem and hint:
     runner  method  problem  n  reached  evaluations-to-reach  evaluations  status  ms
   (the status column also gives the smallest exact objective at a point violated by at most 1e-4)
   hs_noisy [repetitions, unused: one run each] [problem...] */
#include "HSProblems.h"

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

typedef struct Noisy {
  const HSProblem* p;
  double target;
  long evaluations;
  long reachedAt;
  double best; /* the smallest exact objective at a point violated by at most 1e-4 */
} Noisy;

/* The perturbation of response j at x, deterministic in both. */
static double perturbation(const double* x, int n, int j) {
  double s = 0.1 * (j + 1);
  for (int i = 0; i < n; ++i) s += (i + 1.618) * 12.9898 * x[i];
  s = sin(s) * 43758.5453;
  return s - floor(s) - 0.5;
}

static double noisy(double r, const double* x, int n, int j) {
  return r + 1e-6 * (fabs(r) > 1 ? fabs(r) : 1) * perturbation(x, n, j);
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Noisy* c = (Noisy*)userData;
  const HSProblem* p = c->p;
  const int n = p->n, m = p->m;
  double values[1 + HS_MAX_CONSTRAINTS];
  for (unsigned k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    values[0] = p->f(n, x);
    if (m > 0) p->c(n, x, values + 1);
    ++c->evaluations;
    if (hs_violation(p, x) <= 1e-4) {
      if (values[0] < c->best) c->best = values[0];
      if (c->reachedAt < 0 && values[0] <= c->target) c->reachedAt = c->evaluations;
    }
    for (unsigned j = 0; j < responseCount && j < (unsigned)(1 + m); ++j)
      if (q[j]) {
        r[j] = noisy(values[j], x, n, (int)j);
        done[j] = 1;
      }
  }
  return 1;
}

int main(int argc, char** argv) {
  const char* hints[] = {"Noisy", "Smooth"};
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < hs_set_n_count; ++i) {
      const HSProblem* p = &hs_set_n[i];
      if (!hs_wanted(p, argc, argv)) continue;
      Noisy c = {p, p->optimum + 1e-4 * (fabs(p->optimum) > 1 ? fabs(p->optimum) : 1), 0, -1, INFINITY};
      double x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS];
      HSLayout layout;
      int status = -1;
      hs_layout(p, &layout);
      p->start(p->n, x0);
      for (int k = 0; k < p->n; ++k) /* HS65 starts outside its box: projected */
        x0[k] = x0[k] < layout.boxes[k][0]   ? layout.boxes[k][0]
                : x0[k] > layout.boxes[k][1] ? layout.boxes[k][1]
                                             : x0[k];
      p->constraintBounds(p->m, cl, cu);
      const double t0 = hs_now_ms();
      QXOptSolverImpl* s = QXOptSolverNew(&c);
      QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
      QXOptionsManagerSetOption(o, "QXOpt/ObjectivesSmoothness", hints[h]);
      QXOptionsManagerSetOption(o, "QXOpt/ConstraintsSmoothness", hints[h]);
      QXOptionsManagerSetOption(o, "QXOpt/TimeLimit", "30");
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
      QXOptSolverSetResponses(s, evaluate, 1, (unsigned)p->m, cl, cu, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                              NULL, NULL, NULL);
      const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
      QXOptSolverExecute(s, QXOptModeOptimization, &none);
      const double ms = hs_now_ms() - t0;
      QXOptSolverGetStatus(s, &status);
      QXOptSolverFree(s);
      printf("ours-C\tdefault-%s\t%s\t%d\t%d\t%ld\t%ld\tstatus %d, best feasible f %.10g\t%.3f\n", hints[h], p->name,
             p->n, c.reachedAt >= 0, c.reachedAt, c.evaluations, status, c.best, ms);
    }
  return 0;
}
