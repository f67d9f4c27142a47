/* What a run claims where it ends: without constraints convergence, an objective unbounded
   below, or NaN values that stopped it, a claim that stays when a constant is added to the
   objective or a variable is rescaled; with a constraint, no convergence where a linear
   objective still falls and the constraint does not stop it, and a model called unbounded
   only where it falls without end (judged from its vectors where it is wholly linear); and
   the multistart's answer on a box whose far corners leave the float range. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

/* A problem of two variables: the objective and its gradient at x. */
typedef struct Problem {
  const char* name;
  void (*values)(const struct Problem* p, const double* x, double* v);
  double shift;  /* added to the objective */
  double scale;  /* the caller's x0 is scale times the problem's */
  double lo, hi; /* the box of the problem's variables (+-1e300: free) */
  double start[2];
  int located;       /* whether minimum holds its minimiser (2: only its value is known) */
  double minimum[2]; /* in the problem's variables */
  double within;     /* how near its value a converged design lies (0: 1e-4) */
} Problem;

/* f = x0 + (x1 - 1)^2: unbounded below along -x0. */
static void linear_in_x0(const Problem* p, const double* x, double* v) {
  v[0] = x[0] + (x[1] - 1) * (x[1] - 1) + p->shift;
  v[1] = 1;
  v[2] = 2 * (x[1] - 1);
}

/* f = |x0 - 1| + |x1 + 2|, the gradient its signs: its minimum 0 at (1, -2) is a kink. */
static double sign(double a) { return a > 0 ? 1 : a < 0 ? -1 : 0; }
static void kinked(const Problem* p, const double* x, double* v) {
  v[0] = fabs(x[0] - 1) + fabs(x[1] + 2) + p->shift;
  v[1] = sign(x[0] - 1);
  v[2] = sign(x[1] + 2);
}

/* f = 1e16 (x0 - 1)^2 + (x1 + 2)^2: badly scaled, its minimum 0 at (1, -2). */
static void steep(const Problem* p, const double* x, double* v) {
  v[0] = 1e16 * (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2) + p->shift;
  v[1] = 2e16 * (x[0] - 1);
  v[2] = 2 * (x[1] + 2);
}

/* f = x0 + x1^2, NaN where x0 < -1: its minimum -1 at (-1, 0) on the edge of the NaN region. */
static void nan_left(const Problem* p, const double* x, double* v) {
  if (x[0] < -1) {
    v[0] = v[1] = v[2] = NAN;
    return;
  }
  v[0] = x[0] + x[1] * x[1] + p->shift;
  v[1] = 1;
  v[2] = 2 * x[1];
}

/* f = -1e6 tanh(x0) + (x1 - 1)^2: a plateau that falls towards x0 = 100 by less than the
   rounding of f within a few units of 0. */
static void plateau(const Problem* p, const double* x, double* v) {
  const double c = cosh(x[0]);
  (void)p;
  v[0] = -1e6 * tanh(x[0]) + (x[1] - 1) * (x[1] - 1);
  v[1] = -1e6 / (c * c);
  v[2] = 2 * (x[1] - 1);
}

/* Rosenbrock's valley, 100 (x1 - x0^2)^2 + (1 - x0)^2: its minimum 0 at (1, 1). */
static void rosenbrock(const Problem* p, const double* x, double* v) {
  const double a = x[1] - x[0] * x[0], b = 1 - x[0];
  v[0] = 100 * a * a + b * b + p->shift;
  v[1] = -400 * x[0] * a - 2 * b;
  v[2] = 200 * a;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  const Problem* p = (const Problem*)userData;
  unsigned k, r;
  for (k = 0; k < count; ++k) {
    double x[2], v[3];
    const size_t row = (size_t)k * responseCount;
    x[0] = points[(size_t)k * width] / p->scale;
    x[1] = points[(size_t)k * width + 1];
    p->values(p, x, v);
    v[1] /= p->scale;
    for (r = 0; r < responseCount && r < 3; ++r)
      if (requested[row + r]) {
        responses[row + r] = v[r];
        returned[row + r] = 1;
      }
  }
  return 1;
}

typedef struct Outcome {
  int status, designStatus, count;
  double f, x[2];
  char message[2048];
} Outcome;

/* A run of two variables in the boxes from start, its objective's gradient given or not; the
   outcome in the caller's units. */
static Outcome solve_pair(QXOptEvaluateCallback evaluate_pair, void* data, const double* box0, const double* box1,
                          const double* start, const char* techniques, int gradients) {
  static const int rows[2] = {0, 0}, columns[2] = {0, 1};
  const double* bounds[2] = {box0, box1};
  Outcome o;
  QXOptSolverImpl* s = QXOptSolverNew(data);
  QXOptionsManagerImpl* m = QXOptSolverGetOptionsManager(s);
  int statuses[8];
  double x[16], f[8];
  memset(&o, 0, sizeof o);
  o.count = 8;
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_pair, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients,
                                       gradients ? 2 : 0, rows, columns, 0, 0, NULL, NULL, NULL, NULL),
               1);
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(m, "QXOpt/Techniques", techniques), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  o.status = status_of(s);
  strncpy(o.message, solver_message(s), sizeof o.message - 1);
  CHECK_EQ_INT(QXOptSolverGetResults(s, &o.count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL),
               1);
  o.designStatus = o.count > 0 ? statuses[0] : -100;
  o.f = o.count > 0 ? f[0] : NAN;
  o.x[0] = o.count > 0 ? x[0] : NAN;
  o.x[1] = o.count > 0 ? x[1] : NAN;
  QXOptSolverFree(s);
  return o;
}

static Outcome run(const Problem* p, const char* techniques, int gradients) {
  const double box0[2] = {p->lo * (p->lo > -1e300 ? p->scale : 1), p->hi * (p->hi < 1e300 ? p->scale : 1)};
  const double box1[2] = {p->lo, p->hi};
  const double start[2] = {p->start[0] * p->scale, p->start[1]};
  Outcome o = solve_pair(evaluate, (void*)p, box0, box1, start, techniques, gradients);
  o.f -= p->shift;
  o.x[0] /= p->scale;
  return o;
}

/* A row of the table: a problem, a technique (NULL: the default), the gradient kind, the
   status the run ends with (-1: 0 or 1), and what its message says. */
typedef struct Claim {
  const Problem* problem;
  const char* techniques;
  int gradients;
  int status;
  const char* says;   /* a text the message contains, NULL for none */
  const char* denies; /* a text it never contains, NULL for none */
} Claim;

/* x0 + (x1 - 1)^2 from (0, 0), free: it ended with status 0 "Optimization finished." at
   f = -7.6e26 after its falls had grown by orders of magnitude. */
static const Problem kLinear = {"x0 + (x1 - 1)^2", linear_in_x0, 0, 1, -1e300, 1e300, {0, 0}, 0, {0, 0}, 0};
static const Problem kLinearShifted = {
    "x0 + (x1 - 1)^2 + 10", linear_in_x0, 10, 1, -1e300, 1e300, {0, 0}, 0, {0, 0}, 0};
static const Problem kLinearRescaled = {
    "x0 + (x1 - 1)^2, x0 in thousandths", linear_in_x0, 0, 1e-3, -1e300, 1e300, {0, 0}, 0, {0, 0}, 0};
/* |x0 - 1| + |x1 + 2| from (0.3, 0.7) in [-10, 10]^2: the local solvers stopped at its
   minimum and called it "may be unbounded below", later "not converged" (status 1 at
   f = 1.5e-11 under "[NCG]" and "[Powell]", status 0 with 10 added). */
static const Problem kKinked = {"|x0 - 1| + |x1 + 2|", kinked, 0, 1, -10, 10, {0.3, 0.7}, 1, {1, -2}, 0};
static const Problem kKinkedShifted = {"|x0 - 1| + |x1 + 2| + 10", kinked, 10, 1, -10, 10, {0.3, 0.7}, 1, {1, -2}, 0};
static const Problem kKinkedRescaled = {
    "|x0 - 1| + |x1 + 2|, x0 in thousands", kinked, 0, 1e3, -10, 10, {0.3, 0.7}, 1, {1, -2}, 0};
/* 1e16 (x0 - 1)^2 + (x1 + 2)^2: the run stops with x1 at its start, 0.7: not converged, and
   no sign of an objective without bound (it said "may be unbounded below" at f = 7.29). */
static const Problem kSteep = {"1e16 (x0 - 1)^2 + (x1 + 2)^2", steep, 0, 1, -10, 10, {0.3, 0.7}, 1, {1, -2}, 0};
/* x0 + x1^2, NaN where x0 < -1: the message named a fall without bound or the optimizer's
   "squashing back-end", never the NaN values. */
static const Problem kNaN = {"x0 + x1^2, NaN where x0 < -1", nan_left, 0, 1, -10, 10, {0.3, 0.7}, 0, {0, 0}, 0};

/* Rosenbrock from (-1.2, 1), free: "[NCG]" on differenced gradients claimed the same
   objective at f = 2e-7 (x off by 9e-4), with 10 added at f = 4.6e-7 (x off by 1.4e-3),
   stalled on forward differences wrong by as much as the gradient on the valley's floor. */
/* -1e6 tanh(x0) + (x1 - 1)^2 on [-100, 100]^2 from (0, 1): on differenced gradients it ended
   with status 1, "The objective still falls steeply where the iterations stopped
   (f = -1e+06)", 2.4e-5 above its infimum (-1e6 at x0 = 100), a relative 2.4e-11: a fall that
   the objective tolerance accepts. Converged there, its value within 1e-4 (relative 1e-10)
   of the infimum; x0 anywhere from a dozen on lies at the infimum to that accuracy. (Its
   shift is the infimum: the outcome's value is the distance from it.) */
static const Problem kPlateau = {"-1e6 tanh(x0) + (x1 - 1)^2", plateau, -1e6, 1, -100, 100, {0, 1}, 2, {100, 1}, 0};

static const Problem kValley = {"Rosenbrock", rosenbrock, 0, 1, -1e300, 1e300, {-1.2, 1}, 1, {1, 1}, 1e-8};
static const Problem kValleyShifted = {"Rosenbrock + 10", rosenbrock, 10, 1, -1e300, 1e300, {-1.2, 1}, 1, {1, 1}, 1e-8};

static const Claim kClaims[] = {
    {&kLinear, NULL, 1, 1, "unbounded below", NULL},
    {&kLinear, "[FD]", 1, 1, "unbounded below", NULL},
    {&kLinearShifted, NULL, 1, 1, "unbounded below", NULL},
    {&kLinearShifted, "[FD]", 1, 1, "unbounded below", NULL},
    {&kLinearRescaled, NULL, 1, 1, "unbounded below", NULL},
    {&kLinearRescaled, "[FD]", 1, 1, "unbounded below", NULL},
    /* At the kink's minimum to 1e-11, with 10 added or not: converged. */
    {&kKinked, "[NCG]", 1, 0, NULL, "unbounded"},
    {&kKinked, "[NCG]", 0, 0, NULL, "unbounded"},
    {&kKinked, "[Powell]", 1, 0, NULL, "unbounded"},
    {&kKinked, "[Powell]", 0, 0, NULL, "unbounded"},
    {&kKinkedShifted, "[NCG]", 1, 0, NULL, "unbounded"},
    {&kKinkedShifted, "[NCG]", 0, 0, NULL, "unbounded"},
    {&kKinkedShifted, "[Powell]", 1, 0, NULL, "unbounded"},
    {&kKinkedShifted, "[Powell]", 0, 0, NULL, "unbounded"},
    {&kKinkedRescaled, "[NCG]", 1, -1, NULL, "unbounded"},
    {&kKinkedRescaled, "[Powell]", 0, -1, NULL, "unbounded"},
    {&kKinked, NULL, 1, -1, NULL, "unbounded"},
    {&kSteep, NULL, 1, 1, "not converged", "unbounded"},
    {&kSteep, "[NCG]", 1, 1, "not converged", "unbounded"},
    {&kSteep, "[FD]", 1, 1, "not converged", "unbounded"},
    {&kNaN, NULL, 0, 1, "NaN values of the responses: Objective[0] at ", "unbounded"},
    {&kNaN, NULL, 1, 1, "NaN values of the responses: Objective[0] at ", "unbounded"},
    {&kNaN, "[Powell]", 0, 1, "NaN values of the responses: Objective[0] at ", "unbounded"},
    {&kValley, "[NCG]", 0, -1, NULL, "unbounded"},
    {&kValleyShifted, "[NCG]", 0, -1, NULL, "unbounded"},
    {&kValley, "[NCG]", 1, 0, NULL, NULL},
    {&kPlateau, NULL, 0, 0, NULL, "falls steeply"},
    {&kPlateau, NULL, 1, 0, NULL, "falls steeply"},
    {&kPlateau, "[FD]", 0, 0, NULL, "falls steeply"},
};

/* Each row's status and message; a design claimed converged (status 0) lies at the
   problem's minimum, its value within the problem's distance (1e-4 unless it names one)
   and its coordinates within 1e-3. */
static void test_a_run_claims_what_its_values_show(void) {
  size_t i;
  for (i = 0; i < sizeof kClaims / sizeof *kClaims; ++i) {
    const Claim* c = &kClaims[i];
    const Outcome o = run(c->problem, c->techniques, c->gradients);
    const int statusOk = c->status < 0 ? (o.status == 0 || o.status == 1) : o.status == c->status;
    const int saysOk = !c->says || strstr(o.message, c->says) != NULL;
    const int deniesOk = !c->denies || strstr(o.message, c->denies) == NULL;
    const Problem* p = c->problem;
    const double within = p->within > 0 ? p->within : 1e-4;
    const int minimumOk =
        o.status != 0 ||
        (p->located && fabs(o.f) < within &&
         (p->located == 2 || (fabs(o.x[0] - p->minimum[0]) <= 1e-3 && fabs(o.x[1] - p->minimum[1]) <= 1e-3)));
    if (!statusOk || !saysOk || !deniesOk || !minimumOk)
      fprintf(stderr, "  row %d, %s, %s, gradients %d: status %d, f = %g at (%g, %g): %s\n", (int)i, c->problem->name,
              c->techniques ? c->techniques : "default", c->gradients, o.status, o.f, o.x[0], o.x[1], o.message);
    CHECK(statusOk);
    CHECK(saysOk);
    CHECK(deniesOk);
    CHECK(minimumOk);
    CHECK_EQ_INT(o.designStatus, o.status == 0 ? 0 : 1);
  }
}

/* W ((x0 / a - b)^2 + c (x1 - 1)^2), its minimum 0 at (a b, 1): from 0, where a b is large, the
   minimum lies far beyond the variables' size there; an upper bound on x0 below a b holds the
   minimum on it. */
typedef struct FarValley {
  double a, b, weight;
  double c;      /* the factor of x1's term */
  double lo, hi; /* the box of x0 (+-1e300: free); x1 is free */
  const char* techniques;
  int gradients;
} FarValley;

static void far_valley_values(const FarValley* p, const double* x, double* v) {
  const double d = x[0] / p->a - p->b, e = x[1] - 1, c = p->c;
  v[0] = p->weight * (d * d + c * e * e);
  v[1] = p->weight * 2 * d / p->a;
  v[2] = p->weight * 2 * c * e;
}

/* The points evaluated in the current run, for the report of a failing row. */
static int farValleyPoints;

static short evaluate_far_valley(double* points, double* responses, short* requested, void* userData, short* returned,
                                 unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, r;
  farValleyPoints += (int)count;
  for (k = 0; k < count; ++k) {
    double v[3];
    far_valley_values((const FarValley*)userData, points + (size_t)k * width, v);
    for (r = 0; r < responseCount && r < 3; ++r)
      if (requested[(size_t)k * responseCount + r]) {
        responses[(size_t)k * responseCount + r] = v[r];
        returned[(size_t)k * responseCount + r] = 1;
      }
  }
  return 1;
}

/* (x0 / 1e6 - 1e8)^2 + (x1 - 1)^2 from 0, free, on differenced gradients: the default and
   "[FD]" ended with status 0 "Optimization finished." at the start, f = 1e16 after 38
   evaluations, where f's rounding hides the differences and every fall of the probes; with
   the weights 1e-4 and 1e4 and on either box alike. With analytic gradients they ended with
   status 0 at f = 1.2e13, x0 = 9.65e13, where the descent's scale test took x1's size for
   x0's. The rows: the weights 1, 1e-4 and 1e4; (x0 / 1e3 - 1e5)^2, whose
   differences resolve its gradient at the start; x0 in [0, 2e14], from its lower bound; and
   x0 <= 5e13, the minimum on the bound (f* = 2.5e15 at (5e13, 1)); each under the default
   and "[FD]" with both gradient kinds. "[NCG]" on differenced gradients ended with status 0
   at the start for each weight, on a small gradient that was all rounding. With c = 1e6 only
   x1 moves, and the runs fall by more than the objective test counts while x0 stays at 0: the
   default and "[FD]", differenced, ended with status 0 "SAME_OBJECTIVE" at f = 1e16 after 12
   evaluations, "[NCG]" so with either gradient kind (x0 = 1.2e-3 with analytic ones, where
   its gradient is 200). The rows: "[NCG]" at the three weights, and c = 1e6 under the default,
   "[FD]" and "[NCG]", with both gradient kinds. */
static const FarValley kFarValleys[] = {
    {1e6, 1e8, 1, 1, -1e300, 1e300, NULL, 0},
    {1e6, 1e8, 1, 1, -1e300, 1e300, "[FD]", 0},
    {1e6, 1e8, 1, 1, -1e300, 1e300, NULL, 1},
    {1e6, 1e8, 1, 1, -1e300, 1e300, "[FD]", 1},
    {1e6, 1e8, 1e-4, 1, -1e300, 1e300, NULL, 0},
    {1e6, 1e8, 1e-4, 1, -1e300, 1e300, "[FD]", 0},
    {1e6, 1e8, 1e-4, 1, -1e300, 1e300, NULL, 1},
    {1e6, 1e8, 1e-4, 1, -1e300, 1e300, "[FD]", 1},
    {1e6, 1e8, 1e4, 1, -1e300, 1e300, NULL, 0},
    {1e6, 1e8, 1e4, 1, -1e300, 1e300, "[FD]", 0},
    {1e6, 1e8, 1e4, 1, -1e300, 1e300, NULL, 1},
    {1e6, 1e8, 1e4, 1, -1e300, 1e300, "[FD]", 1},
    {1e3, 1e5, 1, 1, -1e300, 1e300, NULL, 0},
    {1e3, 1e5, 1, 1, -1e300, 1e300, "[FD]", 0},
    {1e3, 1e5, 1, 1, -1e300, 1e300, NULL, 1},
    {1e3, 1e5, 1, 1, -1e300, 1e300, "[FD]", 1},
    {1e6, 1e8, 1, 1, 0, 2e14, NULL, 0},
    {1e6, 1e8, 1, 1, 0, 2e14, "[FD]", 0},
    {1e6, 1e8, 1, 1, 0, 2e14, NULL, 1},
    {1e6, 1e8, 1, 1, 0, 2e14, "[FD]", 1},
    {1e6, 1e8, 1, 1, -1e300, 5e13, NULL, 0},
    {1e6, 1e8, 1, 1, -1e300, 5e13, "[FD]", 0},
    {1e6, 1e8, 1, 1, -1e300, 5e13, NULL, 1},
    {1e6, 1e8, 1, 1, -1e300, 5e13, "[FD]", 1},
    {1e6, 1e8, 1, 1, -1e300, 1e300, "[NCG]", 0},
    {1e6, 1e8, 1, 1, -1e300, 1e300, "[NCG]", 1},
    {1e6, 1e8, 1e-4, 1, -1e300, 1e300, "[NCG]", 0},
    {1e6, 1e8, 1e-4, 1, -1e300, 1e300, "[NCG]", 1},
    {1e6, 1e8, 1e4, 1, -1e300, 1e300, "[NCG]", 0},
    {1e6, 1e8, 1e4, 1, -1e300, 1e300, "[NCG]", 1},
    {1e6, 1e8, 1, 1e6, -1e300, 1e300, NULL, 0},
    {1e6, 1e8, 1, 1e6, -1e300, 1e300, "[FD]", 0},
    {1e6, 1e8, 1, 1e6, -1e300, 1e300, "[NCG]", 0},
    {1e6, 1e8, 1, 1e6, -1e300, 1e300, NULL, 1},
    {1e6, 1e8, 1, 1e6, -1e300, 1e300, "[FD]", 1},
    {1e6, 1e8, 1, 1e6, -1e300, 1e300, "[NCG]", 1},
};

/* Each row ends with status 0 at the minimum or with status 1. At the minimum: x0 within a
   millionth of its size there, x1 within 1e-3 of 1, and f above f* by at most 1e-8 of the fall
   from the start (the scale test's measure). The runs that converge come within 1.4e-9 (analytic)
   and 7e-8 (differenced) of x0's size; the claims that the rows refuted lay 3.5e-2 and 1 away. */
static void test_a_start_far_from_the_minimum_is_no_claim(void) {
  static const double free1[2] = {-1e300, 1e300}, start[2] = {0, 0};
  size_t i;
  for (i = 0; i < sizeof kFarValleys / sizeof *kFarValleys; ++i) {
    const FarValley* p = &kFarValleys[i];
    const double box0[2] = {p->lo, p->hi};
    const double centre = p->a * p->b, x0 = centre < p->hi ? centre : p->hi;
    const double optimum[2] = {x0, 1};
    double v[3], fStart, fOptimum;
    Outcome o;
    int atMinimum, ok;
    farValleyPoints = 0;
    o = solve_pair(evaluate_far_valley, (void*)p, box0, free1, start, p->techniques, p->gradients);
    far_valley_values(p, start, v);
    fStart = v[0];
    far_valley_values(p, optimum, v);
    fOptimum = v[0];
    atMinimum = fabs(o.x[0] - x0) <= 1e-6 * fabs(x0) && fabs(o.x[1] - 1) <= 1e-3 &&
                o.f - fOptimum <= 1e-8 * (fStart - fOptimum);
    ok = o.status == 0 ? atMinimum && o.designStatus == 0 : o.status == 1 && o.designStatus == 1;
    if (!ok)
      fprintf(
          stderr,
          "  row %d, a = %g, b = %g, W = %g, c = %g, x0 in [%g, %g], %s, gradients %d: status %d, f = %g at (%.10g, "
          "%g), %d evaluations: %s\n",
          (int)i, p->a, p->b, p->weight, p->c, p->lo, p->hi, p->techniques ? p->techniques : "default", p->gradients,
          o.status, o.f, o.x[0], o.x[1], farValleyPoints, o.message);
    CHECK(ok);
  }
}

/* Objectives of up to ten variables, each scaled by a factor, with their gradients. */
typedef enum Shape {
  kCornerProduct, /* -x0 x1 */
  kCornerQuartic, /* -x0^4 */
  kCornerSquares, /* -sum x_i^2 */
  kFarMinimum,    /* (x0 - 1e12)^2 */
  kCornerExp,     /* -exp(5 (x0 + x1)) */
  kFallLinear,    /* x0 + (x1 - 1)^2 */
  kFallNegative,  /* -x0 */
  kFallSquare,    /* -x0^2 */
  kFallExp        /* -exp(x0) */
} Shape;

typedef struct Falling {
  Shape shape;
  unsigned n;
  double factor;
} Falling;

static double falling_value(const Falling* p, const double* x, double* g) {
  unsigned i;
  double f = 0;
  memset(g, 0, p->n * sizeof *g);
  switch (p->shape) {
    case kCornerProduct:
      f = -x[0] * x[1], g[0] = -x[1], g[1] = -x[0];
      break;
    case kCornerQuartic:
      f = -x[0] * x[0] * x[0] * x[0], g[0] = -4 * x[0] * x[0] * x[0];
      break;
    case kCornerSquares:
      for (i = 0; i < p->n; ++i) f -= x[i] * x[i], g[i] = -2 * x[i];
      break;
    case kFarMinimum:
      f = (x[0] - 1e12) * (x[0] - 1e12), g[0] = 2 * (x[0] - 1e12);
      break;
    case kCornerExp:
      f = -exp(5 * (x[0] + x[1])), g[0] = g[1] = 5 * f;
      break;
    case kFallLinear:
      f = x[0] + (x[1] - 1) * (x[1] - 1), g[0] = 1, g[1] = 2 * (x[1] - 1);
      break;
    case kFallNegative:
      f = -x[0], g[0] = -1;
      break;
    case kFallSquare:
      f = -x[0] * x[0], g[0] = -2 * x[0];
      break;
    case kFallExp:
      f = -exp(x[0]), g[0] = f;
      break;
  }
  for (i = 0; i < p->n; ++i) g[i] *= p->factor;
  return p->factor * f;
}

static short evaluate_falling(double* points, double* responses, short* requested, void* userData, short* returned,
                              unsigned count, unsigned width, unsigned responseCount) {
  const Falling* p = (const Falling*)userData;
  unsigned k, r;
  for (k = 0; k < count; ++k) {
    double g[10], *v = responses + (size_t)k * responseCount;
    v[0] = falling_value(p, points + (size_t)k * width, g);
    for (r = 1; r < responseCount; ++r) v[r] = g[r - 1];
    for (r = 0; r < responseCount; ++r)
      returned[(size_t)k * responseCount + r] = requested[(size_t)k * responseCount + r];
  }
  return 1;
}

/* A row: the objective on [lo, hi]^n (+-1e300: free) from start, a technique (NULL: the
   default), the gradient kind, and the run's status; a converged run ends at optimum (in
   the first variable, the others alike where the optimum is a corner) within 1e-9 of it
   relative, where the objective (before its factor) is known in closed form (value). */
typedef struct FallCase {
  Shape shape;
  unsigned n;
  double lo, hi, start, factor;
  const char* techniques;
  int gradients, status;
  double optimum, value;
} FallCase;

#define FREE -1e300, 1e300
/* Falls toward the corner of a box or a far minimum: the line search widens its steps, and
   each new best value falls further than the one before, as it does for an objective
   without bound. Every run stops at the optimum and its solver says SMALL_GRADIENT (or the
   same point); the runs ended with status 1 "The objective is unbounded below: it fell
   from -1 to -1e+06, ...". Truly unbounded objectives on free variables stay status 1 and
   say so, as do x0 + (x1 - 1)^2 from (1, 1) and (10, 10) with differenced gradients, whose
   message was "Process had been intercepted by squashing back-end". */
static const FallCase kFalls[] = {
    {kCornerProduct, 2, 0, 1000, 1, 1e8, NULL, 1, 0, 1000, -1e6},
    {kCornerProduct, 2, 0, 1000, 1, 1e8, NULL, 0, 0, 1000, -1e6},
    {kFarMinimum, 1, FREE, 0, 1, NULL, 1, 0, 1e12, NAN},
    {kFarMinimum, 1, FREE, 0, 1, "[FD]", 1, 0, 1e12, NAN},
    {kFarMinimum, 1, FREE, 0, 1, "[NCG]", 1, 0, 1e12, NAN},
    {kCornerExp, 2, -3, 3, -1, 1, "[Powell]", 0, 0, 3, -1.0686474581524463e13},
    {kFallLinear, 2, FREE, 1, 1, NULL, 0, 1, 0, 0},
    {kFallLinear, 2, FREE, 1, 1, "[FD]", 0, 1, 0, 0},
    {kFallLinear, 2, FREE, 10, 1, NULL, 0, 1, 0, 0},
    {kFallLinear, 2, FREE, 10, 1, "[FD]", 0, 1, 0, 0},
    {kFallLinear, 2, FREE, 0, 1, NULL, 1, 1, 0, 0},
    {kFallLinear, 2, FREE, 0, 1e8, NULL, 1, 1, 0, 0},
    {kFallNegative, 1, FREE, 0, 1, NULL, 1, 1, 0, 0},
    {kFallNegative, 1, FREE, 0, 1, NULL, 0, 1, 0, 0},
    {kFallNegative, 1, FREE, 0, 1, "[NCG]", 1, 1, 0, 0},
    {kFallNegative, 1, FREE, 0, 1, "[NCG]", 0, 1, 0, 0},
    {kFallNegative, 1, FREE, 0, 1, "[Powell]", 1, 1, 0, 0},
    {kFallNegative, 1, FREE, 0, 1, "[Powell]", 0, 1, 0, 0},
    {kFallSquare, 1, FREE, 0.5, 1, NULL, 1, 1, 0, 0},
    {kFallSquare, 1, FREE, 0.5, 1, NULL, 0, 1, 0, 0},
    {kFallSquare, 1, FREE, 0.5, 1, "[FD]", 1, 1, 0, 0},
    {kFallSquare, 1, FREE, 0.5, 1, "[NCG]", 0, 1, 0, 0},
    {kFallSquare, 1, FREE, 0.5, 1, "[Powell]", 1, 1, 0, 0},
    {kFallExp, 1, FREE, 0, 1, NULL, 1, 1, 0, 0},
    {kFallExp, 1, FREE, 0, 1, NULL, 0, 1, 0, 0},
    {kFallExp, 1, FREE, 0, 1, "[NCG]", 1, 1, 0, 0},
    {kFallExp, 1, FREE, 0, 1, "[Powell]", 0, 1, 0, 0},
};

/* The corners of [0, 1000]^n from 1, each under the default, "[FD]", "[NCG]" and "[RL]" with
   both gradient kinds (the rows of kFalls add other factors, problems and techniques). */
static const FallCase kCorners[] = {
    {kCornerProduct, 2, 0, 1000, 1, 1, NULL, 0, 0, 1000, -1e6},
    {kCornerQuartic, 1, 0, 1000, 1, 1, NULL, 0, 0, 1000, -1e12},
    {kCornerSquares, 10, 0, 1000, 1, 1, NULL, 0, 0, 1000, -1e7},
};
static const char* const kCornerTechniques[] = {NULL, "[FD]", "[NCG]", "[RL]"};

/* Each row's status: a converged run at its optimum and never called unbounded; a run
   of status 1 says the objective is unbounded below and quotes the objective of the design
   it returns (under "[NCG]" on -x0 it quoted -1.05074e+36 beside a design of -2.13e35). */
/* One row's run and its checks (i names it in the log). */
static void check_fall(const FallCase* c, int i) {
  const Falling p = {c->shape, c->n, c->factor};
  double box[2], start[10], x[10], f[1];
  const double* bounds[10];
  int rows[10], columns[10], count = 1, statuses[1] = {-100}, status, ok;
  char message[1024], quoted[64];
  unsigned k;
  QXOptSolverImpl* s = QXOptSolverNew((void*)&p);
  box[0] = c->lo;
  box[1] = c->hi;
  for (k = 0; k < c->n; ++k) bounds[k] = box, start[k] = c->start, rows[k] = 0, columns[k] = (int)k;
  CHECK_EQ_INT(QXOptSolverSetVariables(s, c->n, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_falling, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)c->gradients,
                                       c->gradients ? c->n : 0, rows, columns, 0, 0, NULL, NULL, NULL, NULL),
               1);
  if (c->techniques)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", c->techniques), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  status = status_of(s);
  strncpy(message, solver_message(s), sizeof message - 1);
  message[sizeof message - 1] = '\0';
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL),
               1);
  snprintf(quoted, sizeof quoted, "fell to %g", f[0]);
  if (c->status == 0)
    ok = status == 0 && count == 1 && statuses[0] == 0 && fabs(x[0] - c->optimum) <= 1e-9 * fabs(c->optimum) &&
         (isnan(c->value) || fabs(f[0] - c->factor * c->value) <= 1e-9 * fabs(c->factor * c->value)) &&
         !strstr(message, "unbounded");
  else
    ok = status == 1 && count == 1 && statuses[0] == 1 && strstr(message, "unbounded below") && strstr(message, quoted);
  if (!ok)
    fprintf(stderr,
            "  row %d (corner rows < 0), %s, gradients %d: status %d, design status %d, f = %.17g at x0 = %.17g: %s\n",
            i, c->techniques ? c->techniques : "default", c->gradients, status, statuses[0], f[0], x[0], message);
  CHECK(ok);
  QXOptSolverFree(s);
}

/* part 1 runs the corners of the box; parts 2 and 3 the first and second half of the far
   minimum and unbounded rows; 0 all of them. */
static void test_falls_toward_a_bound_or_a_far_minimum_are_no_unbounded_objective(int part) {
  size_t i, t;
  int gradients;
  for (i = 0; part != 2 && i < sizeof kCorners / sizeof *kCorners; ++i)
    for (t = 0; t < sizeof kCornerTechniques / sizeof *kCornerTechniques; ++t)
      for (gradients = 1; gradients >= 0; --gradients) {
        FallCase c = kCorners[i];
        c.techniques = kCornerTechniques[t];
        c.gradients = gradients;
        check_fall(&c, -1 - (int)i);
      }
  for (i = 0; part != 1 && i < sizeof kFalls / sizeof *kFalls; ++i)
    if (part == 0 || (part == 2) == (i < sizeof kFalls / sizeof *kFalls / 2)) check_fall(&kFalls[i], (int)i);
}

/* -x0 - x1 from (0, 0), free, under one constraint: x0 - x1 <= 1 and x0^2 - x1 <= 1 leave it
   unbounded below, x0 + x1 <= 1e8 holds its minimum -1e8. The evaluations of the objective
   are counted. */
typedef enum Limit { kDiagonal, kParabola, kCeiling } Limit;

typedef struct Linear {
  Limit limit;
  long values;
} Linear;

static short evaluate_linear(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  Linear* p = (Linear*)userData;
  unsigned k, r;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const short* asked = requested + (size_t)k * responseCount;
    double v[6];
    v[0] = -x[0] - x[1];
    v[1] = p->limit == kDiagonal ? x[0] - x[1] : p->limit == kParabola ? x[0] * x[0] - x[1] : x[0] + x[1];
    v[2] = v[3] = -1;
    v[4] = p->limit == kParabola ? 2 * x[0] : 1;
    v[5] = p->limit == kCeiling ? 1 : -1;
    if (asked[0]) ++p->values;
    for (r = 0; r < responseCount && r < 6; ++r) {
      returned[(size_t)k * responseCount + r] = asked[r];
      if (asked[r]) responses[(size_t)k * responseCount + r] = v[r];
    }
  }
  return 1;
}

/* A row: the constraint, a technique (NULL: the default), the gradient kind, the hints
   "@QXOpt/LinearityType" Quadratic for the objective and Linear for the constraint (1) or
   none, an evaluation limit of the objective (0: none), and the outcome: status 0 at -1e8,
   or status 1 with a message that says the objective is unbounded below. */
typedef struct LinearCase {
  Limit limit;
  const char* techniques;
  int gradients, hinted, evaluations, status;
} LinearCase;

/* Every run of the unbounded problems ended with status 0 "Optimization finished." where
   the gradient test, relative to |f|, took the objective's gradient for small: "[SQP]" at
   f = -195312 on the diagonal (its falls 2, 10, 50, ... five times the one before, each
   iteration "Distance to KKT = 1"), the default and "[SQ2P]" at -336842, on the parabola
   from -7.4e4 ("[FD]") to -1.9e8 ("[MoM]"); and the bounded one at -195312 and -336842, far
   from the constraint. Others said "Process had been intercepted by squashing back-end"
   ("[FD]"), "The optimizer stopped at NaN or infinite values before convergence." (hinted,
   the default and "[QP]", the bounded one too at its minimum -1e8: the quadratic model's
   iterations took a flat step along the constraint, or a fall along the diagonal, for a
   step without end), or, the default and "[SQ2P]" on analytic gradients, "SQ2P: Problem
   seems to be completely linear, but NLP is invoked!" after 100,000 iterations of constant
   falls along the diagonal; on the parabola, whose constraint is not linear, they ran all
   100,000 of them (the rows with a limit of 2000 values end at it with the limit's message
   where nothing stops them sooner). "[MoM]" on differenced gradients claimed the parabola
   converged at f = -687412, a trial point of its line search that it never came back to. */
static const LinearCase kLinearCases[] = {
    {kDiagonal, NULL, 0, 0, 0, 1},     {kDiagonal, NULL, 1, 0, 0, 1},        {kDiagonal, "[SQP]", 0, 0, 0, 1},
    {kDiagonal, "[SQP]", 1, 0, 0, 1},  {kDiagonal, "[SQ2P]", 0, 0, 0, 1},    {kDiagonal, "[SQ2P]", 1, 0, 0, 1},
    {kDiagonal, "[FD]", 0, 0, 0, 1},   {kDiagonal, "[FD]", 1, 0, 0, 1},      {kDiagonal, "[MoM]", 0, 0, 0, 1},
    {kDiagonal, "[MoM]", 1, 0, 0, 1},  {kDiagonal, NULL, 0, 1, 0, 1},        {kDiagonal, "[QP]", 0, 1, 0, 1},
    {kDiagonal, NULL, 1, 1, 0, 1},     {kDiagonal, "[QP]", 1, 1, 0, 1},      {kParabola, NULL, 0, 0, 0, 1},
    {kParabola, NULL, 1, 0, 2000, 1},  {kParabola, "[SQP]", 0, 0, 0, 1},     {kParabola, "[SQP]", 1, 0, 0, 1},
    {kParabola, "[SQ2P]", 0, 0, 0, 1}, {kParabola, "[SQ2P]", 1, 0, 2000, 1}, {kParabola, "[FD]", 0, 0, 0, 1},
    {kParabola, "[FD]", 1, 0, 0, 1},   {kParabola, "[MoM]", 0, 0, 0, 1},     {kParabola, "[MoM]", 1, 0, 0, 1},
    {kParabola, NULL, 0, 1, 0, 1},     {kParabola, "[QP]", 0, 1, 0, 1},      {kParabola, NULL, 1, 1, 0, 1},
    {kParabola, "[QP]", 1, 1, 0, 1},   {kCeiling, NULL, 0, 0, 0, -1},        {kCeiling, NULL, 1, 0, 0, 0},
    {kCeiling, "[SQP]", 0, 0, 0, -1},  {kCeiling, "[SQP]", 1, 0, 0, -1},     {kCeiling, "[SQ2P]", 0, 0, 0, -1},
    {kCeiling, "[FD]", 0, 0, 0, 0},    {kCeiling, "[FD]", 1, 0, 0, 0},       {kCeiling, "[MoM]", 0, 0, 0, 0},
    {kCeiling, "[MoM]", 1, 0, 0, 0},   {kCeiling, NULL, 0, 1, 0, 0},         {kCeiling, NULL, 1, 1, 0, 0},
    {kCeiling, "[QP]", 0, 1, 0, 0},    {kCeiling, "[QP]", 1, 1, 0, 0},
};

/* Each row: no claim of convergence where the objective still falls ever faster and no
   constraint stops it. An unbounded problem ends with status 1 and a message that says so;
   the bounded one at its minimum -1e8 (within 1e-5 of it, relative) with status 0, or, where
   the row allows it (status -1), with status 1 and a message that it still falls. */
static void test_a_constrained_linear_objective_that_still_falls_claims_no_convergence(void) {
  static const int rows[2] = {0, 0}, columns[2] = {0, 1};
  size_t i;
  for (i = 0; i < sizeof kLinearCases / sizeof *kLinearCases; ++i) {
    const LinearCase* c = &kLinearCases[i];
    const double box[2] = {-1e300, 1e300}, start[2] = {0, 0}, lower[1] = {-1e300};
    const double upper[1] = {c->limit == kCeiling ? 1e8 : 1};
    const double* bounds[2] = {box, box};
    unsigned hintResponses[3], hints = 0;
    const char* hintNames[3];
    const char* hintValues[3];
    char limit[32], message[1024];
    Linear p;
    QXOptSolverImpl* s;
    int status, count = 8, statuses[8] = {-100}, ok;
    double x[16] = {NAN, NAN}, f[8] = {NAN};
    p.limit = c->limit;
    p.values = 0;
    s = QXOptSolverNew(&p);
    if (c->hinted) {
      hintResponses[hints] = 0, hintNames[hints] = "@QXOpt/LinearityType", hintValues[hints++] = "Quadratic";
      hintResponses[hints] = 1, hintNames[hints] = "@QXOpt/LinearityType", hintValues[hints++] = "Linear";
    }
    if (c->evaluations > 0) {
      snprintf(limit, sizeof limit, "%d", c->evaluations);
      hintResponses[hints] = 0, hintNames[hints] = "@QX/EvaluationLimit", hintValues[hints++] = limit;
    }
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_linear, 1, 1, lower, upper, hints, hintResponses, hintNames,
                                         hintValues, (short)c->gradients, c->gradients ? 2 : 0, rows, columns,
                                         (short)c->gradients, c->gradients ? 2 : 0, rows, columns, NULL, NULL),
                 1);
    if (c->techniques)
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", c->techniques), 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    status = status_of(s);
    strncpy(message, solver_message(s), sizeof message - 1);
    message[sizeof message - 1] = '\0';
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    if (c->limit != kCeiling)
      ok = status == 1 && strstr(message, "The objective is unbounded below") != NULL;
    else if (status == 0)
      /* Within the constraints' tolerance 1e-5: the objective is minus the constraint. */
      ok = c->status != 1 && count >= 1 && fabs(f[0] + 1e8) <= 1e-5 * 1e8;
    else
      ok = c->status == -1 && status == 1 && strstr(message, "still falls") != NULL;
    if (!ok)
      fprintf(stderr, "  row %d, %s, gradients %d, hinted %d: status %d, f = %g at (%g, %g), %ld values: %s\n", (int)i,
              c->techniques ? c->techniques : "default", c->gradients, c->hinted, status, f[0], x[0], x[1], p.values,
              message);
    CHECK(ok);
    CHECK_EQ_INT(count >= 1 ? statuses[0] : -100, status == 0 ? 0 : 1);
    QXOptSolverFree(s);
  }
}

/* The chained valley in 10 variables, the sum of 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2: its
   minimum 0 at x = 1. */
static short evaluate_chained_valley(double* points, double* responses, short* requested, void* userData,
                                     short* returned, unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, i;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double f = 0;
    for (i = 0; i + 1 < width; ++i) {
      const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
      f += 100 * a * a + b * b;
    }
    responses[(size_t)k * responseCount] = f;
    returned[(size_t)k * responseCount] = requested[(size_t)k * responseCount];
  }
  return 1;
}

/* "[NCG]" on differenced gradients from (-1.2, 1, -1.2, ...): it claimed the same objective
   at f = 3.3e-6, x off by 3e-3, where its forward differences had the gradient wrong. A
   claim of convergence holds a design near the minimum. */
static void test_the_conjugate_gradients_claim_no_stall_in_a_chained_valley(void) {
  enum { n = 10 };
  double start[n], boxes[n][2], x[n], f[1];
  const double* bounds[n];
  int i, count = 1, statuses[1];
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  double off = 0;
  for (i = 0; i < n; ++i) {
    start[i] = i % 2 == 0 ? -1.2 : 1;
    boxes[i][0] = -1e300;
    boxes[i][1] = 1e300;
    bounds[i] = boxes[i];
  }
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_chained_valley, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL,
                                       NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", "[NCG]"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL),
               1);
  CHECK(count == 1);
  for (i = 0; i < n; ++i) off = fmax(off, fabs(x[i] - 1));
  if (status_of(s) == 0 && !(f[0] < 1e-7))
    fprintf(stderr, "  status 0 at f = %g, x off by %g: %s\n", f[0], off, solver_message(s));
  CHECK(status_of(s) == 0 || status_of(s) == 1);
  CHECK(status_of(s) != 0 || (f[0] < 1e-7 && off < 1e-3));
  QXOptSolverFree(s);
}

/* HS35: 9 - 8 x0 - 6 x1 - 4 x2 + 2 x0^2 + 2 x1^2 + x2^2 + 2 x0 x1 + 2 x0 x2 with
   x0 + x1 + 2 x2 <= 3, x >= 0, and its gradients: minimum 1/9 at (4/3, 7/9, 4/9). */
static short evaluate_hs35(double* points, double* responses, short* requested, void* userData, short* returned,
                           unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, r;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* v = responses + (size_t)k * responseCount;
    v[0] = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] + 2 * x[0] * x[1] +
           2 * x[0] * x[2];
    v[1] = x[0] + x[1] + 2 * x[2];
    v[2] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
    v[3] = -6 + 4 * x[1] + 2 * x[0];
    v[4] = -4 + 2 * x[2] + 2 * x[0];
    v[5] = 1;
    v[6] = 1;
    v[7] = 2;
    for (r = 0; r < responseCount; ++r)
      returned[(size_t)k * responseCount + r] = requested[(size_t)k * responseCount + r];
  }
  return 1;
}

/* "[MS]" on HS35 with upper bounds 1e10, 1e20 and 1e30: the surrogate search cannot train on
   a sample whose values leave the float range (it ended with status 1 "MultiStartPI: Got
   severe fatal status INTERNAL_ERROR, terminated" at the start, f = 2.25, from 1e20 on); the
   local stage then solves from the start. */
static void test_the_multistart_solves_on_a_vast_box(void) {
  static const double uppers[3] = {1e10, 1e20, 1e30}, start[3] = {0.5, 0.5, 0.5}, lower[1] = {-1e300}, upper[1] = {3};
  static const int rows[3] = {0, 0, 0}, columns[3] = {0, 1, 2};
  int u;
  for (u = 0; u < 3; ++u) {
    const double box[2] = {0, uppers[u]};
    const double* bounds[3] = {box, box, box};
    QXOptSolverImpl* s = QXOptSolverNew(NULL);
    int count = 8, statuses[8];
    double f[8];
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 3, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_hs35, 1, 1, lower, upper, 0, NULL, NULL, NULL, 1, 3, rows, columns,
                                         1, 3, rows, columns, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", "[MS]"), 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, NULL, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL, NULL),
                 1);
    if (status_of(s) != 0)
      fprintf(stderr, "  upper bound %g: status %d: %s\n", uppers[u], status_of(s), solver_message(s));
    CHECK_EQ_INT(status_of(s), 0);
    CHECK(count >= 1);
    CHECK(count >= 1 && fabs(f[0] - 1.0 / 9) < 1e-6);
    QXOptSolverFree(s);
  }
}

/* A model of up to three variables under one linear constraint lower <= row . x <= upper,
   in a box (+-1e300: free), from start: the objective (x0 - 1)^2 - a x1 + b x2, the linear
   c . x, or |x0 + x1 - 1e3|; hinted (1) "@QXOpt/LinearityType" Quadratic for the objective
   and Linear for the constraint with its "@QXOpt/LinearParameterVector", or (2) both Linear
   with their vectors, so that nothing is evaluated. Its minimum, NaN where it has none. */
typedef enum ModelObjective { kSteepQuadratic, kLinearObjective, kKinkAlongDiagonal } ModelObjective;

typedef struct Model {
  const char* name;
  int n;
  ModelObjective objective;
  double a, b, c[3];
  double row[3], lower, upper;
  double lo[3], hi[3], start[3];
  int hints;
  double minimum;
  long evaluations;
} Model;

static double model_objective(const Model* p, const double* x, double* g) {
  int i;
  switch (p->objective) {
    case kSteepQuadratic:
      g[0] = 2 * (x[0] - 1), g[1] = -p->a, g[2] = p->b;
      return (x[0] - 1) * (x[0] - 1) - p->a * x[1] + p->b * x[2];
    case kLinearObjective: {
      double f = 0;
      for (i = 0; i < p->n; ++i) f += p->c[i] * x[i], g[i] = p->c[i];
      return f;
    }
    default: {
      const double t = x[0] + x[1] - 1e3, s = t > 0 ? 1 : t < 0 ? -1 : 0;
      g[0] = g[1] = s;
      return fabs(t);
    }
  }
}

static short evaluate_model(double* points, double* responses, short* requested, void* userData, short* returned,
                            unsigned count, unsigned width, unsigned responseCount) {
  Model* p = (Model*)userData;
  unsigned k, r;
  int i;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double v[2 + 2 * 3] = {0};
    v[0] = model_objective(p, x, v + 2);
    for (i = 0; i < p->n; ++i) v[1] += p->row[i] * x[i], v[2 + p->n + i] = p->row[i];
    for (r = 0; r < responseCount && r < 2 + 2 * (unsigned)p->n; ++r) {
      const size_t at = (size_t)k * responseCount + r;
      if (!requested[at]) continue;
      /* The two values, then the objective's gradient and the constraint's. */
      responses[at] = v[r];
      returned[at] = 1;
      ++p->evaluations;
    }
  }
  return 1;
}

/* A row: a model, a technique (NULL: the default), and whether a run at the minimum may end
   with status 1 (its message then no "unbounded"). */
typedef struct ModelCase {
  const Model* model;
  const char* techniques;
  int settles;
} ModelCase;

/* (x0 - 1)^2 - a x1 + b x2 with x0 in [-10, 10], x1, x2 >= 0 and x0 + x2 <= 100, hinted,
   falls without end along x1: the default and "[QP]" ended with status 0 "Optimization
   finished." at b = 9e6 (f = -10.12, x1 = 10.1), at b = 1e8 (at (1, 0, 0)), and at a = 1e-3,
   b = 1e6, where the quadratic model's iterations took the release of x1 for a flat step
   beside the steep slope of x2. With x1 <= 50 or 1e3 the minimum is on that bound. */
#define STEEP_MODEL(name, a, b, x1max, minimum)                                                                 \
  {                                                                                                             \
    name, 3, kSteepQuadratic, a, b, {0}, {1, 0, 1}, -1e300, 100, {-10, 0, 0}, {10, x1max, 1e300}, {0, 0, 0}, 1, \
        minimum, 0                                                                                              \
  }
static const Model kSteep9e6 = STEEP_MODEL("steep quadratic, b = 9e6", 1, 9e6, 1e300, NAN);
static const Model kSteep1e8 = STEEP_MODEL("steep quadratic, b = 1e8", 1, 1e8, 1e300, NAN);
static const Model kGentle = STEEP_MODEL("steep quadratic, a = 1e-3, b = 1e6", 1e-3, 1e6, 1e300, NAN);
static const Model kSteepHeld = STEEP_MODEL("steep quadratic, b = 9e6, x1 <= 50", 1, 9e6, 50, -50);
static const Model kGentleHeld = STEEP_MODEL("steep quadratic, a = 1e-3, b = 1e6, x1 <= 1e3", 1e-3, 1e6, 1e3, -1);
/* Wholly linear and hinted with its vectors, so that nothing is evaluated: x0 + x1 with
   -1 <= x0 - x1 <= 1, free, ended with status 0 at -195312 under "[SQP]" (its gradient test
   relative to |f|), and with status 1 "The optimizer stopped at NaN or infinite values before
   convergence." at the start under the default and "[QP]" (the LP's unbounded ray read as
   NaN values); -x0 - x1 with x0 - x1 <= 1 and x >= 0 falls without end along (1, 1), and so
   it does with x0 - x1 >= 5, from a start that violates the constraint; with
   x0 + x1 <= 2e8 and x >= 0 "[SQP]" ended with status 0 at -195312 and "[SQ2P]" at -336842,
   its minimum -2e8. Under "[FD]" the three without a minimum ended with status 1 "Process had
   been intercepted by squashing back-end" at f = -4.8e16 (x0 - x1 >= 5: "... fails the
   first-order test" at -195321). */
#define PAIR_MODEL(name, objective, c0, c1, r0, r1, lower, upper, lo, hints, minimum) \
  { name, 2, objective, 0, 0, {c0, c1}, {r0, r1}, lower, upper, {lo, lo}, {1e300, 1e300}, {0, 0}, hints, minimum, 0 }
static const Model kDiagonalLP =
    PAIR_MODEL("x0 + x1, -1 <= x0 - x1 <= 1", kLinearObjective, 1, 1, 1, -1, -1, 1, -1e300, 2, NAN);
static const Model kQuadrantLP =
    PAIR_MODEL("-x0 - x1, x0 - x1 <= 1, x >= 0", kLinearObjective, -1, -1, 1, -1, -1e300, 1, 0, 2, NAN);
static const Model kRaisedQuadrantLP =
    PAIR_MODEL("-x0 - x1, x0 - x1 >= 5, x >= 0", kLinearObjective, -1, -1, 1, -1, 5, 1e300, 0, 2, NAN);
static const Model kCeilingLP =
    PAIR_MODEL("-x0 - x1, x0 + x1 <= 2e8, x >= 0", kLinearObjective, -1, -1, 1, 1, -1e300, 2e8, 0, 2, -2e8);
/* |x0 + x1 - 1e3| with -1 <= x0 - x1 <= 1, free, from 0, its gradients given: the default and
   "[SQ2P]" reached (500, 500) at f = 1.8e-7, then ended with status 1 "SQ2P: The objective is
   unbounded below: the problem seems linear ...", a judgement made on the way there and
   kept after the gradient changed. */
static const Model kKinkLine =
    PAIR_MODEL("|x0 + x1 - 1e3|, -1 <= x0 - x1 <= 1", kKinkAlongDiagonal, 0, 0, 1, -1, -1, 1, -1e300, 0, 0);

static const ModelCase kModelCases[] = {
    {&kSteep9e6, NULL, 0},
    {&kSteep9e6, "[QP]", 0},
    {&kSteep1e8, NULL, 0},
    {&kSteep1e8, "[QP]", 0},
    {&kGentle, NULL, 0},
    {&kGentle, "[QP]", 0},
    {&kSteepHeld, NULL, 0},
    {&kSteepHeld, "[QP]", 0},
    {&kGentleHeld, NULL, 0},
    {&kGentleHeld, "[QP]", 0},
    {&kDiagonalLP, NULL, 0},
    {&kDiagonalLP, "[QP]", 0},
    {&kDiagonalLP, "[SQP]", 0},
    {&kDiagonalLP, "[SQ2P]", 0},
    {&kDiagonalLP, "[FD]", 0},
    {&kQuadrantLP, NULL, 0},
    {&kQuadrantLP, "[QP]", 0},
    {&kQuadrantLP, "[SQP]", 0},
    {&kQuadrantLP, "[SQ2P]", 0},
    {&kQuadrantLP, "[FD]", 0},
    {&kRaisedQuadrantLP, NULL, 0},
    {&kRaisedQuadrantLP, "[QP]", 0},
    {&kRaisedQuadrantLP, "[SQP]", 0},
    {&kRaisedQuadrantLP, "[SQ2P]", 0},
    {&kRaisedQuadrantLP, "[FD]", 0},
    {&kCeilingLP, NULL, 0},
    {&kCeilingLP, "[QP]", 0},
    {&kCeilingLP, "[SQP]", 0},
    {&kCeilingLP, "[SQ2P]", 0},
    {&kCeilingLP, "[FD]", 0},
    {&kKinkLine, NULL, 1},
    {&kKinkLine, "[SQ2P]", 1},
};

/* Response hints: the response, the name and the value of each. */
typedef struct Hints {
  unsigned responses[4], count;
  const char* names[4];
  const char* values[4];
} Hints;

static void add_hint(Hints* h, unsigned response, const char* name, const char* value) {
  h->responses[h->count] = response, h->names[h->count] = name, h->values[h->count++] = value;
}

/* A model's vector hint: its coefficients, then the constant 0. */
static void vector_hint(const double* c, int n, char* text, size_t size) {
  int i;
  size_t used = (size_t)snprintf(text, size, "[");
  for (i = 0; i < n; ++i) used += (size_t)snprintf(text + used, size - used, "%.17g, ", c[i]);
  snprintf(text + used, size - used, "0]");
}

/* Each row: a model without a minimum ends with status 1 and a message that says the
   objective is unbounded below; one with a minimum reaches it (within 1e-5 of it, relative)
   with status 0, or, where the row allows it, ends with status 1 and a message that does not
   call it unbounded. A wholly hinted model is judged without evaluations. */
static void test_a_model_is_unbounded_only_where_it_falls_without_end(void) {
  static const int rows[3] = {0, 0, 0}, columns[3] = {0, 1, 2};
  size_t i;
  int k;
  for (i = 0; i < sizeof kModelCases / sizeof *kModelCases; ++i) {
    const ModelCase* c = &kModelCases[i];
    Model p = *c->model;
    const double lower[1] = {p.lower}, upper[1] = {p.upper};
    double boxes[3][2];
    const double* bounds[3];
    Hints h;
    char objectiveVector[256], constraintVector[256], message[1024];
    QXOptSolverImpl* s = QXOptSolverNew(&p);
    int status, count = 8, statuses[8] = {-100}, ok;
    double x[24] = {NAN, NAN, NAN}, f[8] = {NAN};
    const short analytic = p.hints == 2 ? 0 : 1;
    for (k = 0; k < p.n; ++k) boxes[k][0] = p.lo[k], boxes[k][1] = p.hi[k], bounds[k] = boxes[k];
    vector_hint(p.c, p.n, objectiveVector, sizeof objectiveVector);
    vector_hint(p.row, p.n, constraintVector, sizeof constraintVector);
    h.count = 0;
    if (p.hints > 0) {
      add_hint(&h, 0, "@QXOpt/LinearityType", p.hints == 2 ? "Linear" : "Quadratic");
      if (p.hints == 2) add_hint(&h, 0, "@QXOpt/LinearParameterVector", objectiveVector);
      add_hint(&h, 1, "@QXOpt/LinearityType", "Linear");
      add_hint(&h, 1, "@QXOpt/LinearParameterVector", constraintVector);
    }
    CHECK_EQ_INT(
        QXOptSolverSetVariables(s, (unsigned)p.n, p.start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_model, 1, 1, lower, upper, h.count, h.responses, h.names, h.values,
                                         analytic, analytic ? (unsigned)p.n : 0, rows, columns, (short)(p.hints == 0),
                                         p.hints == 0 ? (unsigned)p.n : 0, rows, columns, NULL, NULL),
                 1);
    if (c->techniques)
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", c->techniques), 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    status = status_of(s);
    strncpy(message, solver_message(s), sizeof message - 1);
    message[sizeof message - 1] = '\0';
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    if (isnan(p.minimum))
      ok = status == 1 && strstr(message, "unbounded below") != NULL;
    else if (status == 0)
      ok = count >= 1 && fabs(f[0] - p.minimum) <= 1e-5 * fmax(1, fabs(p.minimum));
    else
      ok = c->settles && status == 1 && strstr(message, "unbounded") == NULL;
    ok = ok && (p.hints != 2 || p.evaluations == 0);
    if (!ok)
      fprintf(stderr, "  row %d, %s, %s: status %d, f = %.9g at (%g, %g, %g), %ld values: %s\n", (int)i, p.name,
              c->techniques ? c->techniques : "default", status, f[0], x[0], x[1], p.n > 2 ? x[2] : 0.0, p.evaluations,
              message);
    CHECK(ok);
    CHECK_EQ_INT(count >= 1 ? statuses[0] : -100, status == 0 ? 0 : 1);
    QXOptSolverFree(s);
  }
}

/* Optima the falls of a run mistook for an objective without bound, starts at the optimum,
   and a start far from a constrained optimum. Each row ends with status 0 at its minimum:
   sum (x_i - (i + 1))^2 from 0, free, under "[NCG]" on differenced gradients (n = 3 ... 8;
   they ended with 1, "unbounded below", at f ~ 1e-13); sum (1 + i)(x_i^2 / 2000 - x_i) of 10
   free variables (f* = -27500) and Powell's singular function (f* = 0) from (3, -1, 0, 1), both
   under the default on differenced gradients (called unbounded at their minimum); Rosenbrock's
   function of 2 and 3 variables on [-5, 5] from its minimum (1, ..., 1), differenced, under the
   default and "[FD]" (status 1, "stopped without converging"); ((x0 - U)^2 + (x1 - U)^2) / U
   with x0 + x1 <= U, x >= 0, from 0, U = 1e5, with analytic gradients under the default,
   "[SQP]" and "[SQ2P]" (f* = U / 2; they ended with status 0 at the start, f = 2U); the steep
   valley 1e8 (x1 - x0^2)^2 + (1 - x0)^2 from (0.5, 0.25) on its floor, free, analytic, under
   the default, "[FD]", "[NCG]" and "[Powell]": stopped with status 1 "The objective is
   unbounded below: it fell to 0.174639, by orders of magnitude more than at its start." (0.2243
   under "[NCG]", 0.2436 under "[Powell]"), its first fall 1e-9 and then steady hundredths;
   "[NCG]" may end with status 1, its message not calling the objective unbounded. */
typedef enum RowKind { kSquares, kLinearQuadratic, kPowellSingular, kRosenbrock, kFarQuadratic, kSteepValley } RowKind;

typedef struct OptimumRow {
  RowKind kind;
  int n;
  const char* techniques;
  int gradients;
  int settles; /* the run may end with status 1 instead, not called unbounded */
} OptimumRow;

static void optimum_row_values(const OptimumRow* r, const double* x, double* f, double* g) {
  const int n = r->n;
  int i;
  *f = 0;
  for (i = 0; i < n; ++i) g[i] = 0;
  switch (r->kind) {
    case kSquares:
      for (i = 0; i < n; ++i) *f += (x[i] - (i + 1)) * (x[i] - (i + 1)), g[i] = 2 * (x[i] - (i + 1));
      break;
    case kLinearQuadratic:
      for (i = 0; i < n; ++i) *f += (1 + i) * (x[i] * x[i] / 2000 - x[i]), g[i] = (1 + i) * (x[i] / 1000 - 1);
      break;
    case kPowellSingular: {
      const double a = x[0] + 10 * x[1], b = x[2] - x[3], c = x[1] - 2 * x[2], d = x[0] - x[3];
      *f = a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
      g[0] = 2 * a + 40 * d * d * d, g[1] = 20 * a + 4 * c * c * c, g[2] = 10 * b - 8 * c * c * c;
      g[3] = -10 * b - 40 * d * d * d;
      break;
    }
    case kRosenbrock:
      for (i = 0; i + 1 < n; ++i) {
        const double t = x[i + 1] - x[i] * x[i], u = 1 - x[i];
        *f += 100 * t * t + u * u;
        g[i] += -400 * x[i] * t - 2 * u;
        g[i + 1] += 200 * t;
      }
      break;
    case kFarQuadratic:
      *f = ((x[0] - 1e5) * (x[0] - 1e5) + (x[1] - 1e5) * (x[1] - 1e5)) / 1e5;
      g[0] = 2 * (x[0] - 1e5) / 1e5, g[1] = 2 * (x[1] - 1e5) / 1e5;
      break;
    case kSteepValley: {
      const double t = x[1] - x[0] * x[0], u = 1 - x[0];
      *f = 1e8 * t * t + u * u;
      g[0] = -4e8 * x[0] * t - 2 * u, g[1] = 2e8 * t;
      break;
    }
  }
}

/* Each row: the objective, the constraint x0 + x1 where the row has it, then the gradient. */
static short evaluate_optimum_row(double* points, double* responses, short* requested, void* userData, short* returned,
                                  unsigned count, unsigned width, unsigned responseCount) {
  const OptimumRow* r = (const OptimumRow*)userData;
  const unsigned nc = r->kind == kFarQuadratic ? 1u : 0u;
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double v[2 + 10], f;
    optimum_row_values(r, x, &f, v + 1 + nc);
    v[0] = f;
    if (nc) v[1] = x[0] + x[1];
    for (j = 0; j < responseCount; ++j)
      if (requested[k * responseCount + j]) {
        /* The constraint's gradient (1, 1) follows the objective's. */
        responses[k * responseCount + j] = j < 1 + nc + (unsigned)r->n ? v[j] : 1.0;
        returned[k * responseCount + j] = 1;
      }
  }
  return 1;
}

static void test_an_optimum_is_converged_and_bounded(void) {
  static const OptimumRow rows[] = {
      {kSquares, 3, "[NCG]", 0, 0},        {kSquares, 4, "[NCG]", 0, 0},      {kSquares, 5, "[NCG]", 0, 0},
      {kSquares, 6, "[NCG]", 0, 0},        {kSquares, 7, "[NCG]", 0, 0},      {kSquares, 8, "[NCG]", 0, 0},
      {kLinearQuadratic, 10, NULL, 0, 0},  {kPowellSingular, 4, NULL, 0, 0},  {kRosenbrock, 2, NULL, 0, 0},
      {kRosenbrock, 2, "[FD]", 0, 0},      {kRosenbrock, 3, NULL, 0, 0},      {kRosenbrock, 3, "[FD]", 0, 0},
      {kFarQuadratic, 2, NULL, 1, 0},      {kFarQuadratic, 2, "[SQP]", 1, 0}, {kFarQuadratic, 2, "[SQ2P]", 1, 0},
      {kSteepValley, 2, NULL, 1, 0},       {kSteepValley, 2, "[FD]", 1, 0},   {kSteepValley, 2, "[NCG]", 1, 1},
      {kSteepValley, 2, "[Powell]", 1, 0},
  };
  size_t i;
  for (i = 0; i < sizeof rows / sizeof *rows; ++i) {
    const OptimumRow* r = &rows[i];
    const unsigned n = (unsigned)r->n, nc = r->kind == kFarQuadratic ? 1u : 0u;
    const double optimum = r->kind == kLinearQuadratic ? -27500 : r->kind == kFarQuadratic ? 5e4 : 0;
    static const double cl[1] = {-HUGE_VAL}, cu[1] = {1e5};
    double lo[10][2], start[10], x[8 * 10], f[8];
    const double* bounds[10];
    int gRows[10 + 2], gColumns[10 + 2], statuses[8], count = 8, ok;
    unsigned j;
    QXOptSolverImpl* s = QXOptSolverNew((void*)r);
    for (j = 0; j < n; ++j) {
      const int rosen = r->kind == kRosenbrock, far = r->kind == kFarQuadratic;
      lo[j][0] = rosen ? -5 : far ? 0 : -HUGE_VAL;
      lo[j][1] = rosen ? 5 : HUGE_VAL;
      bounds[j] = lo[j];
      start[j] = rosen ? 1 : 0;
      gRows[j] = 0, gColumns[j] = (int)j;
    }
    if (r->kind == kPowellSingular) start[0] = 3, start[1] = -1, start[2] = 0, start[3] = 1;
    if (r->kind == kSteepValley) start[0] = 0.5, start[1] = 0.25;
    gRows[n] = 0, gColumns[n] = 0, gRows[n + 1] = 0, gColumns[n + 1] = 1;
    if (r->techniques)
      CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", r->techniques), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, n, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(
        QXOptSolverSetResponses(s, evaluate_optimum_row, 1, nc, cl, cu, 0, NULL, NULL, NULL, (short)r->gradients,
                                r->gradients ? n : 0, gRows, gColumns, (short)(r->gradients && nc),
                                r->gradients && nc ? 2u : 0u, gRows + n, gColumns + n, NULL, NULL),
        1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    ok = ((status_of(s) == 0 && count >= 1 && statuses[0] == 0 &&
           fabs(f[0] - optimum) <= 1e-5 * (fabs(optimum) > 1 ? fabs(optimum) : 1)) ||
          (r->settles && status_of(s) == 1)) &&
         strstr(solver_message(s), "unbounded") == NULL;
    if (!ok)
      fprintf(stderr, "  row %d (kind %d, n = %d), %s, gradients %d: status %d, f = %.10g (f* = %g): %s\n", (int)i,
              (int)r->kind, r->n, r->techniques ? r->techniques : "default", r->gradients, status_of(s),
              count >= 1 ? f[0] : NAN, optimum, solver_message(s));
    CHECK(ok);
    QXOptSolverFree(s);
  }
}

/* (x0 - 2)^4 + (x1 - 2)^2 with x0 + x1 = 1 from (0, 1), differenced, under the constraints
   tolerance the front end takes by default (1e-5): its minimum 5 lies at (1, 0). The second
   run from a refused design drifts along the constraint's tolerance, where f falls by what
   the multiplier times the violation gives (4.8e-6 here), not by a step toward the minimum:
   the default, "[SQP]" and "[SQ2P]" end with status 0 at f* (they ended with 1 after the
   second run at (1.0000613, -5.9e-5)). */
static short evaluate_quartic_line(double* points, double* responses, short* requested, void* userData, short* returned,
                                   unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  (void)userData;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double a = x[0] - 2, b = x[1] - 2, v[2] = {a * a * a * a + b * b, x[0] + x[1]};
    for (j = 0; j < responseCount && j < 2; ++j)
      if (requested[k * responseCount + j]) {
        responses[k * responseCount + j] = v[j];
        returned[k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* A solver of the technique (null: the default). */
static QXOptSolverImpl* solver_for(const char* technique) {
  QXOptSolverImpl* s = QXOptSolverNew(NULL);
  if (technique)
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", technique), 1);
  return s;
}

static void test_a_fall_along_the_constraints_tolerance_is_no_fall(void) {
  static const char* const techniques[] = {NULL, "[SQP]", "[SQ2P]"};
  static const double start[2] = {0, 1}, free_[2] = {-HUGE_VAL, HUGE_VAL}, one[1] = {1};
  const double* bounds[2] = {free_, free_};
  size_t t;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t) {
    double x[16], f[8];
    int statuses[8], count = 8, ok;
    QXOptSolverImpl* s = solver_for(techniques[t]);
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/DiffType", "Numerical"), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_quartic_line, 1, 1, one, one, 0, NULL, NULL, NULL, 0, 0, NULL,
                                         NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    ok = status_of(s) == 0 && count >= 1 && statuses[0] == 0 && fabs(f[0] - 5) <= 5e-5;
    if (!ok)
      fprintf(stderr, "  %s: status %d, f = %.10g at (%.8g, %.8g) (f* = 5): %s\n",
              techniques[t] ? techniques[t] : "default", status_of(s), count >= 1 ? f[0] : NAN, x[0], x[1],
              solver_message(s));
    CHECK(ok);
    QXOptSolverFree(s);
  }
}

/* |1e6 y - 0.3| on y in [-5e-6, 5e-6], differenced, under the default tolerances: in these
   units the constraints tolerance (1e-5 relative to at least 1) is as wide as the whole box,
   which made every design in it sit at a bound whose side held its slope. No run claims a
   design off the kink at y = 3e-7. */
static short evaluate_small_unit_kink(double* points, double* responses, short* requested, void* userData,
                                      short* returned, unsigned count, unsigned width, unsigned responseCount) {
  unsigned k;
  (void)userData;
  for (k = 0; k < count; ++k)
    if (requested[k * responseCount]) {
      responses[k * responseCount] = fabs(1e6 * points[k * width] - 0.3);
      returned[k * responseCount] = 1;
    }
  return 1;
}
static void test_a_kink_in_a_box_of_small_units_is_no_claim_beside_it(void) {
  static const char* const techniques[] = {NULL, "[FD]"};
  static const double starts[] = {-1e-6, -2e-6, -5e-6, 1e-6, 2e-7}, box[2] = {-5e-6, 5e-6};
  const double* bounds[1] = {box};
  size_t t, k;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t)
    for (k = 0; k < sizeof starts / sizeof *starts; ++k) {
      double x[8], f[8];
      int statuses[8], count = 8, ok;
      QXOptSolverImpl* s = solver_for(techniques[t]);
      CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, &starts[k], NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_small_unit_kink, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0,
                                           NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
                   1);
      CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
      CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL,
                                         NULL, NULL, NULL, NULL, NULL),
                   1);
      ok = count >= 1 && !(status_of(s) == 0 && f[0] > 1e-4);
      if (!ok)
        fprintf(stderr, "  %s from y = %g: status %d, f = %.6g at y = %.6g (f* = 0 at 3e-7)\n",
                techniques[t] ? techniques[t] : "default", starts[k], status_of(s), count >= 1 ? f[0] : NAN, x[0]);
      CHECK(ok);
      QXOptSolverFree(s);
    }
}

/* The objective's floor of the solvers' relative tests is the verdict's own (a second run
   from a refused design sets it to the gradient's scale): a caller who names it is told
   that it is ignored, and the run does not set it. */
typedef struct FloorRun {
  OptimumRow row; /* first: the evaluation callback reads it */
  int set, ignored;
} FloorRun;
static short floor_log(int level, const char* text, void* userData) {
  FloorRun* seen = (FloorRun*)userData;
  (void)level;
  if (strstr(text, "objective_floor") && strstr(text, "set successfully")) seen->set = 1;
  if (strstr(text, "objective_floor") && strstr(text, "ignored")) seen->ignored = 1;
  return 1;
}
static void test_callers_cannot_set_the_objective_floor(void) {
  {
    static const double start[2] = {-1.2, 1}, box[2] = {-5, 5};
    const double* bounds[2] = {box, box};
    FloorRun seen = {{kRosenbrock, 2, NULL, 1, 0}, 0, 0};
    int gRows[2] = {0, 0}, gColumns[2] = {0, 1};
    QXOptSolverImpl* s = QXOptSolverNew(&seen);
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
    QXOptionsManagerSetOption(o, "/Convergence/objective_floor", "1");
    CHECK_EQ_INT(QXOptSolverSetCallbacks(s, floor_log, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_optimum_row, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 1, 2, gRows,
                                         gColumns, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(seen.set, 0);
    CHECK_EQ_INT(seen.ignored, 1);
    QXOptSolverFree(s);
  }
}

/* HS76 with every variable in units of 1e6 (the solver's y = x / 1e6), differenced, under the
   front end's default constraints tolerance (1e-5): a bound 0 is active only within the
   tolerance of its variable's own scale, so that a design of y near 1e-6 does not sit "at" its
   bounds. The default, "[SQP]" and "[SQ2P]" end with status 0 only at f* = -4.6818 (they
   claimed at (0, 2.3192, 0, 0.3616) 1e-6, 0.117 above it). */
static short evaluate_hs76_in_units(double* points, double* responses, short* requested, void* userData,
                                    short* returned, unsigned count, unsigned width, unsigned responseCount) {
  static const double rows[3][4] = {{1, 2, 1, 1}, {3, 1, 2, -1}, {0, 1, 4, 0}};
  unsigned k, j, i;
  (void)userData;
  for (k = 0; k < count; ++k) {
    double x[4], v[4];
    for (i = 0; i < 4; ++i) x[i] = 1e6 * points[k * width + i];
    v[0] = x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] + x[2] * x[3] - x[0] -
           3 * x[1] + x[2] - x[3];
    for (j = 0; j < 3; ++j) {
      v[1 + j] = 0;
      for (i = 0; i < 4; ++i) v[1 + j] += rows[j][i] * x[i];
    }
    for (j = 0; j < responseCount && j < 4; ++j)
      if (requested[k * responseCount + j]) {
        responses[k * responseCount + j] = v[j];
        returned[k * responseCount + j] = 1;
      }
  }
  return 1;
}

static void test_every_variable_in_small_units_sits_at_no_bound(void) {
  static const char* const techniques[] = {NULL, "[SQP]", "[SQ2P]"};
  static const double start[4] = {0.5e-6, 0.5e-6, 0.5e-6, 0.5e-6}, nonnegative[2] = {0, HUGE_VAL};
  static const double lower[3] = {-HUGE_VAL, -HUGE_VAL, 1.5}, upper[3] = {5, 4, HUGE_VAL};
  const double* bounds[4] = {nonnegative, nonnegative, nonnegative, nonnegative};
  size_t t;
  for (t = 0; t < sizeof techniques / sizeof *techniques; ++t) {
    double x[4 * 8], f[8];
    int statuses[8], count = 8, ok;
    QXOptSolverImpl* s = solver_for(techniques[t]);
    CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/DiffType", "Numerical"), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, 4, start, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_hs76_in_units, 1, 3, lower, upper, 0, NULL, NULL, NULL, 0, 0, NULL,
                                         NULL, 0, 0, NULL, NULL, NULL, NULL),
                 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK_EQ_INT(QXOptSolverGetResults(s, &count, statuses, NULL, x, NULL, f, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, NULL, NULL, NULL),
                 1);
    ok = status_of(s) != 0 || (count >= 1 && fabs(f[0] + 4.681818181818182) <= 5e-5);
    if (!ok)
      fprintf(stderr, "  %s: status %d, f = %.10g at (%.6g, %.6g, %.6g, %.6g) (f* = -4.6818181818): %s\n",
              techniques[t] ? techniques[t] : "default", status_of(s), count >= 1 ? f[0] : NAN, x[0], x[1], x[2], x[3],
              solver_message(s));
    CHECK(ok);
    QXOptSolverFree(s);
  }
}

int main(int argc, char** argv) {
  /* An argument picks one group, so that each group runs in a process of its own; without
     one, every group runs. */
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  if (group == 0 || group == 1) test_a_run_claims_what_its_values_show();
  if (group == 0 || group == 7) test_a_start_far_from_the_minimum_is_no_claim();
  if (group == 0) test_falls_toward_a_bound_or_a_far_minimum_are_no_unbounded_objective(0);
  if (group == 2) test_falls_toward_a_bound_or_a_far_minimum_are_no_unbounded_objective(1);
  if (group == 5) test_falls_toward_a_bound_or_a_far_minimum_are_no_unbounded_objective(2);
  if (group == 6) test_falls_toward_a_bound_or_a_far_minimum_are_no_unbounded_objective(3);
  if (group == 0 || group == 3) test_the_multistart_solves_on_a_vast_box();
  if (group == 0 || group == 4) test_the_conjugate_gradients_claim_no_stall_in_a_chained_valley();
  if (group == 0 || group == 8) test_a_constrained_linear_objective_that_still_falls_claims_no_convergence();
  if (group == 0 || group == 9) test_a_model_is_unbounded_only_where_it_falls_without_end();
  if (group == 0 || group == 10) test_an_optimum_is_converged_and_bounded();
  if (group == 0 || group == 10) test_a_fall_along_the_constraints_tolerance_is_no_fall();
  if (group == 0 || group == 10) test_callers_cannot_set_the_objective_floor();
  if (group == 0 || group == 10) test_a_kink_in_a_box_of_small_units_is_no_claim_beside_it();
  if (group == 0 || group == 11) test_every_variable_in_small_units_sits_at_no_bound();
  return check_summary();
}
