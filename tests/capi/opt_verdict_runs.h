/* The runs of the verdict's tables: the techniques a table runs and which problems each
   takes, one row run as W f + C (optionally transformed: its bounds written as constraints,
   every variable in other units) and how it ended, judged in the problem's own units. Shared
   by the tables of the Hock-Schittkowski rows and of the Moré-Garbow-Hillstrom set. */
#ifndef ANVIL_TESTS_CAPI_OPT_VERDICT_RUNS_H
#define ANVIL_TESTS_CAPI_OPT_VERDICT_RUNS_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/verdict/VerdictRows.h"
#include "opt_hs_runs.h"

/* Which problems a technique takes, and how its rows are given. */
enum { CONSTRAINED = 1, BOUNDS_ONLY = 2, ANY = 3 };
enum { PLAIN, QUADRATIC_HINTS, EXPENSIVE };
typedef struct Technique {
  const char* name;       /* the argument that picks it */
  const char* techniques; /* "QXOpt/Techniques", NULL for the default policy */
  int takes;
  int finiteBox;           /* only problems whose every variable has a finite box */
  int hints;               /* PLAIN, QUADRATIC_HINTS (quadratic objectives, linear constraints), EXPENSIVE */
  const char* evaluations; /* "QXOpt/MaximumIterations", NULL for none */
  int largest;             /* the most variables of a problem it runs (0: any) */
  int largestDifferenced;  /* the same with differenced gradients (0: any) */
  int gradientFree;        /* uses no objective gradient: without constraints only differenced rows run */
} Technique;

/* The surrogate-based search runs with the objective hinted expensive under an evaluation
   limit of 60, deterministic, on the problems with finite boxes of up to 10 variables (on
   100 its runs take minutes each); it takes no gradient of the objective, so that on
   problems without constraints its analytic rows are its differenced ones over again and
   only these run. The derivative-free searches run under a budget of 20000
   evaluations of each response and the global one under 10000, which ends their runs of the
   chained sum of 100 variables (for the global search, of 10 variables with differenced
   gradients) with status 1 before they take minutes; the global search does not run on 100
   variables, where its 20 rows took 6 minutes even so. The chained sum of 100 variables with
   differenced gradients, 50000 to 500000 evaluations a run, runs under the default policy
   only, within 150000 evaluations; feasible directions, which the policy picks there, and
   the conjugate gradients run it with analytic gradients. */
static const Technique kTechniques[] = {
    {"default", NULL, ANY, 0, PLAIN, NULL, 0, 0, 0},
    {"SQP", "[SQP]", CONSTRAINED, 0, PLAIN, NULL, 0, 0, 0},
    {"SQ2P", "[SQ2P]", CONSTRAINED, 0, PLAIN, NULL, 0, 0, 0},
    {"FD", "[FD]", ANY, 0, PLAIN, NULL, 0, 10, 0},
    {"MoM", "[MoM]", CONSTRAINED, 0, PLAIN, NULL, 0, 0, 0},
    {"QP", "[QP]", CONSTRAINED, 0, QUADRATIC_HINTS, NULL, 0, 0, 0},
    {"NCG", "[NCG]", BOUNDS_ONLY, 0, PLAIN, NULL, 0, 10, 0},
    {"Powell", "[Powell]", BOUNDS_ONLY, 0, PLAIN, "20000", 0, 0, 0},
    {"NLS", "[NLS]", BOUNDS_ONLY, 0, PLAIN, "20000", 0, 0, 0},
    {"RL", "[RL]", BOUNDS_ONLY, 1, PLAIN, "10000", 10, 0, 0},
    {"SBO", NULL, ANY, 1, EXPENSIVE, NULL, 10, 0, 1},
};
#define LARGE_DIFFERENCED_BUDGET "150000"
/* The rows of the verdict's scales run within a budget: some solvers follow the rays of the
   unbounded ones for hours, or crawl for minutes along a variable in other units. */
#define SCALES_BUDGET "5000"
static const int kTechniqueCount = (int)(sizeof kTechniques / sizeof *kTechniques);

static inline int finite_box(const HSProblem* p) {
  double l[HS_MAX_DIM], u[HS_MAX_DIM];
  int i;
  p->bounds(p->n, l, u);
  for (i = 0; i < p->n; ++i)
    if (l[i] <= -HS_INF || u[i] >= HS_INF) return 0;
  return 1;
}

static inline int takes(const Technique* t, const HSProblem* p) {
  if (!(t->takes & (p->m > 0 ? CONSTRAINED : BOUNDS_ONLY))) return 0;
  if (t->finiteBox && !finite_box(p)) return 0;
  if (t->hints == QUADRATIC_HINTS && !p->quadratic) return 0;
  return t->largest == 0 || p->n <= t->largest;
}

/* How a row ended. */
enum { REACHED, FALSE_CLAIM, NOT_CONVERGED, OTHER_STATUS, MISSED_CLAIM, KINDS };
static const char* const kKindNames[KINDS] = {"reached", "FALSE CLAIM", "status 1", "BAD STATUS", "MISSED CLAIM"};

typedef struct Outcome {
  int kind, status, found, reached; /* found: a design came back; reached: it lies at f* */
  double f;                         /* the design's value in the problem's units */
  double x[HS_MAX_DIM];             /* the design in the problem's units */
  unsigned long evaluations;
  char message[400];
} Outcome;

/* The design of status 0, else the first one, in x, and its reported value; 0 without one. */
static inline int reported_design(QXOptSolverImpl* s, int n, double* x, double* f) {
  enum { kDesigns = 256 };
  static double xs[kDesigns * HS_MAX_DIM], fs[kDesigns];
  static int statuses[kDesigns];
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * n, fSize = kDesigns, i, k, best = 0;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1 || count > kDesigns)
    return 0;
  for (k = count - 1; k >= 0; --k)
    if (statuses[k] == 0) best = k;
  for (i = 0; i < n; ++i) x[i] = xs[best * n + i];
  *f = fs[best];
  return 1;
}

/* The problem a row runs, transformed: its bounds written as linear constraints y_i in
   [l_i / a, u_i / a] (the variables then free), every variable in units a (the solver's y =
   x / a), or both. One at a time; `judged` is the problem a design is judged on, in its own
   units. */
typedef struct Transform {
  const char* name;
  int constraints;
  double unit;
} Transform;
static const Transform kTransforms[] = {{"constraints", 1, 1},
                                        {"units1e6", 0, 1e6},
                                        {"units1e-6", 0, 1e-6},
                                        {"constraints_units1e6", 1, 1e6},
                                        {"constraints_units1e-6", 1, 1e-6}};
enum { kTransformCount = (int)(sizeof kTransforms / sizeof *kTransforms) };
static const HSProblem* same_base;
static const Transform* same_transform;
static int same_bounded[HS_MAX_DIM], same_bounded_count;
static void same_x(int n, const double* y, double* x) {
  int i;
  for (i = 0; i < n; ++i) x[i] = same_transform->unit * y[i];
}
static double same_f(int n, const double* y) {
  double x[HS_MAX_DIM] = {0};
  same_x(n, y, x);
  return same_base->f(n, x);
}
static void same_g(int n, const double* y, double* g) {
  double x[HS_MAX_DIM] = {0};
  int i;
  same_x(n, y, x);
  same_base->g(n, x, g);
  for (i = 0; i < n; ++i) g[i] *= same_transform->unit;
}
static void same_bounds(int n, double* l, double* u) {
  int i;
  same_base->bounds(n, l, u);
  for (i = 0; i < n; ++i)
    if (same_transform->constraints) {
      l[i] = -HS_INF, u[i] = HS_INF;
    } else {
      if (l[i] > -HS_INF) l[i] /= same_transform->unit;
      if (u[i] < HS_INF) u[i] /= same_transform->unit;
    }
}
static void same_start(int n, double* y) {
  int i;
  same_base->start(n, y);
  for (i = 0; i < n; ++i) y[i] /= same_transform->unit;
}
static void same_c(int n, const double* y, double* c) {
  double x[HS_MAX_DIM] = {0};
  int k;
  same_x(n, y, x);
  if (same_base->m > 0) same_base->c(n, x, c);
  for (k = 0; k < same_bounded_count; ++k) c[same_base->m + k] = y[same_bounded[k]];
}
static void same_j(int n, const double* y, double* j) {
  double x[HS_MAX_DIM] = {0};
  int r, i;
  same_x(n, y, x);
  if (same_base->m > 0) same_base->jacobian(n, x, j);
  for (r = 0; r < same_base->m; ++r)
    for (i = 0; i < n; ++i) j[r * n + i] *= same_transform->unit;
  for (r = 0; r < same_bounded_count; ++r)
    for (i = 0; i < n; ++i) j[(same_base->m + r) * n + i] = i == same_bounded[r] ? 1 : 0;
}
static void same_cb(int m, double* l, double* u) {
  double bl[HS_MAX_DIM], bu[HS_MAX_DIM];
  int k;
  if (same_base->m > 0) same_base->constraintBounds(same_base->m, l, u);
  same_base->bounds(same_base->n, bl, bu);
  for (k = 0; k < same_bounded_count && same_base->m + k < m; ++k) {
    const double lk = bl[same_bounded[k]], uk = bu[same_bounded[k]];
    l[same_base->m + k] = lk > -HS_INF ? lk / same_transform->unit : lk;
    u[same_base->m + k] = uk < HS_INF ? uk / same_transform->unit : uk;
  }
}
/* The problem transformed (its name the row's own), or NULL where the transformation does not
   apply (no bound to write, or more constraints than a row holds). */
static inline const HSProblem* transformed(const HSProblem* p, const Transform* t, HSProblem* out) {
  double l[HS_MAX_DIM], u[HS_MAX_DIM];
  int i;
  same_base = p, same_transform = t, same_bounded_count = 0;
  *out = *p;
  out->f = same_f, out->g = same_g, out->bounds = same_bounds, out->start = same_start;
  if (!t->constraints) {
    if (p->m > 0) out->c = same_c, out->jacobian = same_j;
    return out;
  }
  p->bounds(p->n, l, u);
  for (i = 0; i < p->n; ++i)
    if (l[i] > -HS_INF || u[i] < HS_INF) same_bounded[same_bounded_count++] = i;
  if (same_bounded_count == 0 || p->m + same_bounded_count > HS_MAX_CONSTRAINTS) return NULL;
  out->m = p->m + same_bounded_count;
  out->c = same_c, out->jacobian = same_j, out->constraintBounds = same_cb;
  return out;
}

static inline Outcome run_row(const Technique* t, const HSProblem* p, const HSProblem* judged, const VerdictVariant* v,
                       int analytic) {
  static const unsigned quadraticResponses[1 + HS_MAX_CONSTRAINTS] = {0, 1,  2,  3,  4,  5,  6,  7,  8,
                                                                      9, 10, 11, 12, 13, 14, 15, 16, 17};
  static const char* quadraticNames[1 + HS_MAX_CONSTRAINTS];
  static const char* quadraticValues[1 + HS_MAX_CONSTRAINTS];
  static const unsigned expensiveResponses[2] = {0, 0};
  static const char* const expensiveNames[2] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit"};
  static const char* const expensiveValues[2] = {"Expensive", "60"};
  const double affine[2] = {v->weight, verdict_constant(p, v)};
  Caller caller = {p, NULL, 0, 0, NULL, 0, 0, NULL};
  HSHints hints = {0, NULL, NULL, NULL};
  Outcome o;
  QXOptSolverImpl* s;
  double x[HS_MAX_DIM], reported = NAN;
  int k, executed;
  caller.affine = affine;
  if (t->hints == QUADRATIC_HINTS) {
    for (k = 0; k <= p->m; ++k) {
      quadraticNames[k] = "@QXOpt/LinearityType";
      quadraticValues[k] = k == 0 ? "Quadratic" : "Linear";
    }
    hints.count = (unsigned)(1 + p->m), hints.responses = quadraticResponses;
    hints.names = quadraticNames, hints.values = quadraticValues;
  } else if (t->hints == EXPENSIVE) {
    hints.count = 2, hints.responses = expensiveResponses, hints.names = expensiveNames, hints.values = expensiveValues;
  }
  s = make_solver_hinted(&caller, t->techniques, analytic, t->hints == EXPENSIVE ? "QXOpt/Deterministic" : NULL, "True",
                         t->evaluations                                            ? t->evaluations
                         : !analytic && p->n >= 100                                ? LARGE_DIFFERENCED_BUDGET
                         : verdict_scale_row(p->name) || verdict_hold_row(p->name) ? SCALES_BUDGET
                                                                                   : NULL,
                         &hints);
  executed = QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
  memset(&o, 0, sizeof o);
  o.status = status_of(s);
  o.evaluations = caller.evaluations;
  snprintf(o.message, sizeof o.message, "%s", solver_message(s));
  o.found = reported_design(s, p->n, x, &reported);
  o.f = o.found ? verdict_own_value(v, affine[1], reported) : NAN;
  if (o.found && p != judged) same_x(p->n, x, x);
  if (o.found) memcpy(o.x, x, sizeof(double) * (size_t)p->n);
  o.reached = o.found && verdict_reaches(judged, o.f, x);
  /* A constraint that holds a steep entry lets a design within its tolerance end that much off
     f*. */
  if (o.found && !o.reached && fabs(o.f - judged->optimum) <= verdict_hold_allowance(judged->name) &&
      verdict_violation(judged, x) <= 1e-6)
    o.reached = 1;
  if (!executed || (o.status != 0 && o.status != 1))
    o.kind = OTHER_STATUS;
  else if (o.status == 1)
    o.kind = NOT_CONVERGED;
  else
    o.kind = o.reached ? REACHED : FALSE_CLAIM;
  /* On a row whose start is a minimum the verdict can tell, the verdict refuses no design at
     f*. */
  if (o.kind == NOT_CONVERGED && o.reached &&
      fabs(o.f - judged->optimum) <= 1e-5 * fabs(judged->optimum) + 1e-5 * (judged->optimum == 0) &&
      verdict_claim_row(p->name) && strstr(o.message, "fails the first-order test"))
    o.kind = MISSED_CLAIM;
  QXOptSolverFree(s);
  return o;
}

#endif
