/* The verdict's rules at the shapes that fooled them: a variable that starts at 0 beside a
   steep one, a fall of rounding size beside a held constraint or bound, a badly scaled
   minimum whose Newton step hid a fall the values show, a start at an ill-conditioned
   minimizer, discrete variables beside continuous ones, the message of a run of status 0,
   starts at or beside a minimizer (Schittkowski's TP212, TP213, TP264, TP308), objectives
   bounded below that fell by orders of magnitude from flat starts (never "unbounded
   below"), and claims away from the minimum that a kink hull or a smooth minimum's Newton
   step passed. Each row runs the problem
   as W f + C with every variable (or one) in other units, and checks what its kind asks
   (no status 0 away from f*, status 0 at f*, status 0 only below the start's value, or a
   status 0 that says "Optimization finished.").
     capi_opt_verdict_rules [group [-v]]
   runs one group of rows (all without one); -v prints every row's end. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/mgh/MGHProblems.h"
#include "opt_hs_runs.h"
#include "opt_tp_problems.h"

/* K (x0 - 1)^2 + (x1 + 2)^2 without bounds, from (0, 0): f* = 0 at (1, -2). */
#define STEEP_PAIR(name, k)                                         \
  static double name##_f(int n, const double* x) {                  \
    (void)n;                                                        \
    return (k) * (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2); \
  }                                                                 \
  static void name##_g(int n, const double* x, double* g) {         \
    (void)n;                                                        \
    g[0] = 2 * (k) * (x[0] - 1), g[1] = 2 * (x[1] + 2);             \
  }
STEEP_PAIR(steep16, 1e16)
STEEP_PAIR(steep12, 1e12)
STEEP_PAIR(steep8, 1e8)
/* 1e12 (x0 - 1)^2 + x1^2 from (0, 0): the second variable starts at its minimum. */
static double steep_at_zero_f(int n, const double* x) {
  (void)n;
  return 1e12 * (x[0] - 1) * (x[0] - 1) + x[1] * x[1];
}
static void steep_at_zero_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2e12 * (x[0] - 1), g[1] = 2 * x[1];
}
static void free_bounds(int n, double* l, double* u) {
  for (int i = 0; i < n; ++i) l[i] = -HS_INF, u[i] = HS_INF;
}
static void zero_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 0;
}

static const HSProblem kSteep16 = {"STEEP1e16", 2,          steep16_f, steep16_g,
                                   free_bounds, zero_start, 0.0,       HS_NO_CONSTRAINTS};
static const HSProblem kSteep12 = {"STEEP1e12", 2,          steep12_f, steep12_g,
                                   free_bounds, zero_start, 0.0,       HS_NO_CONSTRAINTS};
static const HSProblem kSteep8 = {"STEEP1e8", 2, steep8_f, steep8_g, free_bounds, zero_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kSteepAtZero = {"STEEP_AT_0", 2,   steep_at_zero_f,  steep_at_zero_g, free_bounds,
                                       zero_start,   0.0, HS_NO_CONSTRAINTS};

/* Brown's badly scaled function, (x0 - 1e6)^2 + (x1 - 2e-6)^2 + (x0 x1 - 2)^2 without
   bounds, from 100 times its published start: f* = 0 at (1e6, 2e-6). */
static double brown_f(int n, const double* x) {
  const double r0 = x[0] - 1e6, r1 = x[1] - 2e-6, r2 = x[0] * x[1] - 2;
  (void)n;
  return r0 * r0 + r1 * r1 + r2 * r2;
}
static void brown_g(int n, const double* x, double* g) {
  const double r0 = x[0] - 1e6, r1 = x[1] - 2e-6, r2 = x[0] * x[1] - 2;
  (void)n;
  g[0] = 2 * r0 + 2 * r2 * x[1], g[1] = 2 * r1 + 2 * r2 * x[0];
}
static void brown_start(int n, double* x) {
  for (int i = 0; i < n; ++i) x[i] = 100;
}
static const HSProblem kBrown = {"BROWN_BS", 2, brown_f, brown_g, free_bounds, brown_start, 0.0, HS_NO_CONSTRAINTS};
/* The Gulf research and development function (m = 99) from 10 times its published start,
   (50, 25, 1.5), which is its minimizer: f* = 0 (8.4e-31 there). */
static const MGHInstance* gulf_instance(void) {
  int k;
  for (k = 0; k < mgh_instance_count; ++k)
    if (strcmp(mgh_instances[k].name, "gulf") == 0) return &mgh_instances[k];
  return NULL;
}
static double gulf_f(int n, const double* x) {
  (void)n;
  return mgh_value(gulf_instance(), x, NULL);
}
static void gulf_g(int n, const double* x, double* g) {
  (void)n;
  mgh_value(gulf_instance(), x, g);
}
static void gulf_start(int n, double* x) {
  (void)n;
  x[0] = 50, x[1] = 25, x[2] = 1.5;
}
static const MGHInstance* mgh_named(const char* name) {
  int k;
  for (k = 0; k < mgh_instance_count; ++k)
    if (strcmp(mgh_instances[k].name, name) == 0) return &mgh_instances[k];
  return NULL;
}
/* Biggs EXP6, Meyer and the helical valley from multiples of their published starts. */
#define MGH_FROM(tag, instance, factor)                    \
  static double tag##_f(int n, const double* x) {          \
    (void)n;                                               \
    return mgh_value(mgh_named(instance), x, NULL);        \
  }                                                        \
  static void tag##_g(int n, const double* x, double* g) { \
    (void)n;                                               \
    mgh_value(mgh_named(instance), x, g);                  \
  }                                                        \
  static void tag##_start(int n, double* x) {              \
    mgh_named(instance)->start(n, x);                      \
    for (int i = 0; i < n; ++i) x[i] *= (factor);          \
  }
MGH_FROM(biggs100, "biggs", 100)
MGH_FROM(meyer10, "meyer", 10)
MGH_FROM(helical1, "helical", 1)
static const HSProblem kHelical = {"HELICAL",      3,   helical1_f,       helical1_g, free_bounds,
                                   helical1_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kBiggs100 = {"BIGGS_100X0",  6,   biggs100_f,       biggs100_g, free_bounds,
                                    biggs100_start, 0.0, HS_NO_CONSTRAINTS};
static const HSProblem kMeyer10 = {"MEYER_10X0",  3,       meyer10_f,        meyer10_g, free_bounds,
                                   meyer10_start, 87.9458, HS_NO_CONSTRAINTS};
static const HSProblem kGulf = {"GULF", 3, gulf_f, gulf_g, free_bounds, gulf_start, 0.0, HS_NO_CONSTRAINTS};

/* HS30: x0^2 + x1^2 + x2^2 with x0^2 + x1^2 >= 1, 1 <= x0 <= 10, -10 <= x1, x2 <= 10, from
   a start a hair's breadth from its optimum (1, 0, 0); f* = 1. */
static double hs30_f(int n, const double* x) {
  (void)n;
  return x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
}
static void hs30_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * x[0], g[1] = 2 * x[1], g[2] = 2 * x[2];
}
static void hs30_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = 1, u[0] = 10, l[1] = l[2] = -10, u[1] = u[2] = 10;
}
static void hs30_start(int n, double* x) {
  (void)n;
  x[0] = 1.0001, x[1] = 4.76e-7, x[2] = 5.6e-14;
}
static void hs30_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void hs30_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 2 * x[0], j[1] = 2 * x[1], j[2] = 0;
}
static void at_least_1(int m, double* l, double* u) {
  (void)m;
  l[0] = 1, u[0] = HS_INF;
}
static const HSProblem kHS30 = {"HS30", 3,      hs30_f, hs30_g,     hs30_bounds, hs30_start, 1.0,
                                1,      hs30_c, hs30_j, at_least_1, 0,           0};

/* (x0 - x3)^2 + x2 (x1 - 1)^2 + 1 / x2 + x3 / 2 with x0^2 + x1^2 <= 4, x2 in {0.5, 1.5, 3}
   and x3 in {1, 2, 3} (discrete or stepped levels), from (0, 0, 1.5, 1): the continuous
   variables' gradient there is (-2, -3), the constraint's slack 4 (f = 3.667 there; f* =
   0.8333 at (1, 1, 3, 1)). */
static double mixed_f(int n, const double* x) {
  (void)n;
  return (x[0] - x[3]) * (x[0] - x[3]) + x[2] * (x[1] - 1) * (x[1] - 1) + 1 / x[2] + 0.5 * x[3];
}
static void mixed_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - x[3]), g[1] = 2 * x[2] * (x[1] - 1);
  g[2] = (x[1] - 1) * (x[1] - 1) - 1 / (x[2] * x[2]), g[3] = -2 * (x[0] - x[3]) + 0.5;
}
static void mixed_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = l[1] = -10, u[0] = u[1] = 10, l[2] = 0.5, u[2] = 3, l[3] = 1, u[3] = 3;
}
static void mixed_start(int n, double* x) {
  (void)n;
  x[0] = x[1] = 0, x[2] = 1.5, x[3] = 1;
}
static void mixed_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = x[0] * x[0] + x[1] * x[1];
}
static void mixed_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = 2 * x[0], j[1] = 2 * x[1], j[2] = j[3] = 0;
}
static void at_most_4(int m, double* l, double* u) {
  (void)m;
  l[0] = -HS_INF, u[0] = 4;
}
static const HSProblem kMixed = {"MIXED", 4,         mixed_f, mixed_g, mixed_bounds, mixed_start, 5.0 / 6.0, 1, mixed_c,
                                 mixed_j, at_most_4, 0,       0};
/* The levels of the mixed problem's last two variables. */
static const double kLevels2[3] = {0.5, 1.5, 3}, kLevels3[3] = {1, 2, 3};

/* HS13: (x0 - 2)^2 + x1^2 with (1 - x0)^3 - x1 >= 0, x >= 0, from (-2, -2) projected into
   the box; f* = 1 at (1, 0), where the constraint's gradient vanishes along x0. */
static double hs13_f(int n, const double* x) {
  (void)n;
  return (x[0] - 2) * (x[0] - 2) + x[1] * x[1];
}
static void hs13_g(int n, const double* x, double* g) {
  (void)n;
  g[0] = 2 * (x[0] - 2), g[1] = 2 * x[1];
}
static void hs13_bounds(int n, double* l, double* u) {
  (void)n;
  l[0] = l[1] = 0, u[0] = u[1] = HS_INF;
}
static void hs13_c(int n, const double* x, double* c) {
  (void)n;
  c[0] = (1 - x[0]) * (1 - x[0]) * (1 - x[0]) - x[1];
}
static void hs13_j(int n, const double* x, double* j) {
  (void)n;
  j[0] = -3 * (1 - x[0]) * (1 - x[0]), j[1] = -1;
}
static void at_least_0(int m, double* l, double* u) {
  (void)m;
  l[0] = 0, u[0] = HS_INF;
}
static const HSProblem kHS13 = {"HS13", 2,      hs13_f, hs13_g,     hs13_bounds, zero_start, 1.0,
                                1,      hs13_c, hs13_j, at_least_0, 0,           0};

/* AWAY: no status 0 away from f*; OPTIMUM: status 0 at f*; BELOW_START: status 0 only below
   the start's value; FINISHED: the message of a run of status 0 is "Optimization finished.";
   BOUNDED: no message calls the objective unbounded below. */
enum { AWAY, OPTIMUM, BELOW_START, FINISHED, BOUNDED };
#define ALL (-1)

typedef struct Row {
  int group;
  const HSProblem* p;
  const char* techniques;
  int analytic;
  double w, c;                      /* the objective is w f + c */
  double unit;                      /* the variables in units of it (the solver's y = x / unit) */
  int unitVariable;                 /* the one variable in those units, ALL for every one */
  const double* start;              /* NULL: the problem's own */
  int expect;                       /* AWAY, OPTIMUM, BELOW_START, FINISHED or BOUNDED */
  const char* levels;               /* NULL, or the type of the variables of levels (the mixed problem's 2 and 3) */
  const char* constraintsTolerance; /* "QXOpt/ConstraintsTolerance", NULL for the default */
} Row;

/* Starts at or beside the minimizers of Schittkowski problems: TP264 at x* (1 + 1e-4), where
   a constraint holds the variable that sits at 0; TP213 a hair's breadth from its flat
   minimum; TP308 and TP212 at their minimizers. */
static const double kTP264Beside[4] = {0, 1.0001, 2.0002, -1.0001}, kTP213Beside[2] = {1.0001, 1.0001},
                    kTP308At[2] = {-0.15543723585956107, 0.6945637753029045}, kTP212At[2] = {0, 0};

static const Row kRows[] = {
    /* A variable that starts at 0 beside a steep one: its own entry, not the steep one's,
       sets its allowance (they ended with status 0 at f = 3.996, 3557, 0.019 and 0.012). */
    {1, &kSteep16, NULL, 1, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep16, "[FD]", 1, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep16, "[NCG]", 1, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep16, NULL, 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep12, NULL, 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep12, "[FD]", 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep12, "[NCG]", 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep12, "[Powell]", 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep8, NULL, 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep8, "[FD]", 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep8, NULL, 1, 1e-8, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep8, NULL, 1, 1, 1e6, 1, ALL, NULL, AWAY, NULL, NULL},
    {1, &kSteep8, NULL, 1, 1, 0, 1e6, 1, NULL, AWAY, NULL, NULL},
    /* Beside it, a variable that starts at 0 at its own minimum keeps status 0 at f*. */
    {1, &kSteepAtZero, NULL, 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {1, &kSteepAtZero, NULL, 1, 1e-8, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {1, &kSteepAtZero, NULL, 1, 1, 1e6, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {1, &kSteepAtZero, NULL, 1, 1, 0, 1e-6, ALL, NULL, OPTIMUM, NULL, NULL},
    {1, &kSteepAtZero, "[NCG]", 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    /* A smooth minimum's Newton step whose fall an evaluated point confirms: the gradient
       was resolved, and the design (999999.606, 2.11e-6) fails the test (it ended with
       status 0 at f = 0.168, the scaled gradient 0.11 of the start's scale). */
    {3, &kBrown, NULL, 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, "[FD]", 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, NULL, 0, 1e-8, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, NULL, 0, 1e8, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, NULL, 0, 1, 1e6, 1, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, NULL, 0, 1, -999899990004.0, 1, ALL, NULL, AWAY, NULL, NULL}, /* f - f(x0) */
    {3, &kBrown, NULL, 0, 1, 0, 1e6, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, NULL, 0, 1, 0, 1e-6, ALL, NULL, AWAY, NULL, NULL},
    {3, &kBrown, NULL, 1, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    /* A start at the minimizer whose Hessian's condition (7e6) is beyond what the flat
       start's check takes from the Hessian alone: the values beside it along its flattest
       curvature show no fall (it ended with status 1 at f = 8.4e-31). */
    {6, &kGulf, NULL, 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {6, &kGulf, NULL, 0, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {6, &kGulf, NULL, 1, 1e-8, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {6, &kGulf, NULL, 1, 1e8, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {6, &kGulf, NULL, 1, 1, 1e6, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {6, &kGulf, NULL, 1, 1, 0, 1e6, ALL, NULL, OPTIMUM, NULL, NULL},
    {6, &kGulf, NULL, 1, 1, 0, 1e-6, ALL, NULL, OPTIMUM, NULL, NULL},
    /* A fall of rounding size toward the constraint and the bound that hold the design,
       within the design's own accuracy of them, is no fall (they ended with status 1 at
       f = 1 + 7.2e-14 and 1 + 1e-8, the falls 4e-15 and 5.6e-10 of the gradient scale). */
    {2, &kHS30, "[FD]", 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &kHS30, "[MoM]", 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &kHS30, NULL, 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &kHS30, "[FD]", 1, 1e-8, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &kHS30, "[FD]", 1, 1, 1e6, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &kHS30, "[FD]", 1, 1, 0, 1e6, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &kHS30, "[FD]", 0, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    /* HS44 at a vertex (f = -15 + 4e-15 and -15 + 3.4e-8; they ended with status 1). */
    {2, &hs_set_q[2], "[SQP]", 1, 1e8, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {2, &hs_set_q[2], "[FD]", 1, 1, 0, 1e-6, 0, NULL, OPTIMUM, NULL, "1e-8"},
    /* Discrete and stepped variables beside continuous ones: the continuous variables at
       the design, the others held, pass the test (they ended with status 0 at the start,
       untested). */
    {5, &kMixed, NULL, 1, 1, 0, 1e-6, ALL, NULL, BELOW_START, "Discrete", NULL},
    {5, &kMixed, NULL, 0, 1, 0, 1e-6, ALL, NULL, BELOW_START, "Discrete", NULL},
    {5, &kMixed, NULL, 1, 1e-8, 0, 1e-6, ALL, NULL, BELOW_START, "Discrete", NULL},
    {5, &kMixed, NULL, 1, 1, 1e6, 1e-6, ALL, NULL, BELOW_START, "Discrete", NULL},
    {5, &kMixed, NULL, 1, 1, 0, 1e-6, ALL, NULL, BELOW_START, "Stepped", NULL},
    {5, &kMixed, NULL, 0, 1, 0, 1, ALL, NULL, BELOW_START, "Discrete", NULL},
    {5, &kMixed, NULL, 1, 1, 0, 1, ALL, NULL, BELOW_START, "Stepped", NULL},
/* Starts at or beside the minimizer end with status 0 at f* under every technique whose
   claims the verdict judges, with either gradient kind. */
#define AT_MINIMUM(p, start, technique)                              \
  {8, &p, technique, 1, 1, 0, 1, ALL, start, OPTIMUM, NULL, NULL}, { \
    8, &p, technique, 0, 1, 0, 1, ALL, start, OPTIMUM, NULL, NULL    \
  }
    AT_MINIMUM(kTP264, kTP264Beside, NULL),
    AT_MINIMUM(kTP264, kTP264Beside, "[SQP]"),
    AT_MINIMUM(kTP264, kTP264Beside, "[SQ2P]"),
    AT_MINIMUM(kTP264, kTP264Beside, "[FD]"),
    /* The method of multipliers ends beside the minimizer, slightly infeasible (f = -44.81
       and -44.00002): no claim there. */
    {8, &kTP264, "[MoM]", 1, 1, 0, 1, ALL, kTP264Beside, AWAY, NULL, NULL},
    {8, &kTP264, "[MoM]", 0, 1, 0, 1, ALL, kTP264Beside, AWAY, NULL, NULL},
    /* TP213's minimum is of eighth order: its start a hair's breadth from it passes by the
       curvature beside the design, which steepens away from it (analytic gradients; the
       differences' step at the design is half its distance from the minimizer). */
    {8, &kTP213, NULL, 1, 1, 0, 1, ALL, kTP213Beside, OPTIMUM, NULL, NULL},
    {8, &kTP213, "[FD]", 1, 1, 0, 1, ALL, kTP213Beside, OPTIMUM, NULL, NULL},
    {8, &kTP213, "[NCG]", 1, 1, 0, 1, ALL, kTP213Beside, OPTIMUM, NULL, NULL},
    {8, &kTP213, "[Powell]", 1, 1, 0, 1, ALL, kTP213Beside, OPTIMUM, NULL, NULL},
    {8, &kTP213, "[NLS]", 1, 1, 0, 1, ALL, kTP213Beside, OPTIMUM, NULL, NULL},
    {8, &kTP213, NULL, 0, 1, 0, 1, ALL, kTP213Beside, AWAY, NULL, NULL},
    AT_MINIMUM(kTP308, kTP308At, NULL),
    AT_MINIMUM(kTP308, kTP308At, "[FD]"),
    AT_MINIMUM(kTP308, kTP308At, "[NCG]"),
    AT_MINIMUM(kTP308, kTP308At, "[Powell]"),
    AT_MINIMUM(kTP308, kTP308At, "[NLS]"),
    AT_MINIMUM(kTP212, kTP212At, NULL),
    AT_MINIMUM(kTP212, kTP212At, "[FD]"),
    AT_MINIMUM(kTP212, kTP212At, "[NCG]"),
    AT_MINIMUM(kTP212, kTP212At, "[Powell]"),
    AT_MINIMUM(kTP212, kTP212At, "[NLS]"),
#undef AT_MINIMUM
/* Objectives bounded below (sums of squares, 1 - exp(-|x|^2 / 60)) from their published
   starts, as W f + C in other units: no run is called unbounded below (runs that fell by
   orders of magnitude beyond their first steps from a flat start were, e.g. TP240 in
   units of 1e-6 + 1e6 under "[Powell]", differenced, "it fell to 1.00005e+06"). One group
   per problem (TP288, the slowest, one per technique, and under "[Powell]" and "[NLS]" one per gradient
   kind), so that each stays short under the
   sanitizers. */
#define BOUNDED_UNITS(g, p, technique, analytic, c)                               \
  {g, &p, technique, analytic, 1, c, 1, ALL, NULL, BOUNDED, NULL, NULL},          \
      {g, &p, technique, analytic, 1, c, 1e-6, ALL, NULL, BOUNDED, NULL, NULL}, { \
    g, &p, technique, analytic, 1, c, 1e6, ALL, NULL, BOUNDED, NULL, NULL         \
  }
#define BOUNDED_ROWS(g, p, technique)                                                                                 \
  BOUNDED_UNITS(g, p, technique, 1, 0), BOUNDED_UNITS(g, p, technique, 1, 1e6), BOUNDED_UNITS(g, p, technique, 0, 0), \
      BOUNDED_UNITS(g, p, technique, 0, 1e6)
    BOUNDED_ROWS(9, kTP308, NULL),
    BOUNDED_ROWS(9, kTP308, "[FD]"),
    BOUNDED_ROWS(9, kTP308, "[NCG]"),
    BOUNDED_ROWS(9, kTP308, "[Powell]"),
    BOUNDED_ROWS(9, kTP308, "[NLS]"),
    BOUNDED_ROWS(11, kTP240, NULL),
    BOUNDED_ROWS(11, kTP240, "[FD]"),
    BOUNDED_ROWS(11, kTP240, "[NCG]"),
    BOUNDED_ROWS(11, kTP240, "[Powell]"),
    BOUNDED_ROWS(11, kTP240, "[NLS]"),
    BOUNDED_ROWS(12, kTP246, NULL),
    BOUNDED_ROWS(12, kTP246, "[FD]"),
    BOUNDED_ROWS(12, kTP246, "[NCG]"),
    BOUNDED_ROWS(12, kTP246, "[Powell]"),
    BOUNDED_ROWS(12, kTP246, "[NLS]"),
    BOUNDED_ROWS(13, kTP289, NULL),
    BOUNDED_ROWS(13, kTP289, "[FD]"),
    BOUNDED_ROWS(13, kTP289, "[NCG]"),
    BOUNDED_ROWS(13, kTP289, "[Powell]"),
    BOUNDED_ROWS(13, kTP289, "[NLS]"),
    BOUNDED_ROWS(14, kTP213, NULL),
    BOUNDED_ROWS(14, kTP213, "[FD]"),
    BOUNDED_ROWS(14, kTP213, "[NCG]"),
    BOUNDED_ROWS(14, kTP213, "[Powell]"),
    BOUNDED_ROWS(14, kTP213, "[NLS]"),
    BOUNDED_ROWS(15, kTP288, NULL),
    BOUNDED_ROWS(17, kTP288, "[FD]"),
    BOUNDED_ROWS(18, kTP288, "[NCG]"),
    BOUNDED_UNITS(19, kTP288, "[Powell]", 1, 0),
    BOUNDED_UNITS(19, kTP288, "[Powell]", 1, 1e6),
    BOUNDED_UNITS(21, kTP288, "[Powell]", 0, 0),
    BOUNDED_UNITS(21, kTP288, "[Powell]", 0, 1e6),
    BOUNDED_UNITS(20, kTP288, "[NLS]", 1, 0),
    BOUNDED_UNITS(20, kTP288, "[NLS]", 1, 1e6),
    BOUNDED_UNITS(22, kTP288, "[NLS]", 0, 0),
    BOUNDED_UNITS(22, kTP288, "[NLS]", 0, 1e6),
    BOUNDED_ROWS(16, kTP212, NULL),
    BOUNDED_ROWS(16, kTP212, "[FD]"),
    BOUNDED_ROWS(16, kTP212, "[NCG]"),
    BOUNDED_ROWS(16, kTP212, "[Powell]"),
    BOUNDED_ROWS(16, kTP212, "[NLS]"),
#undef BOUNDED_ROWS
#undef BOUNDED_UNITS
    /* Claims away from the minimum that other roads than the test passed: Brown's badly
       scaled function (quadratic along each axis: its differences exact) by the smooth
       minimum's Newton step within a difference step (status 0 at f = 1.6e-3); Biggs EXP6
       from 100 x0 by a kink hull of gradients that straddle a smooth bend (0 at 0.013591);
       Meyer from 10 x0 in units of 1e-6 by the same hull within three times the allowance
       after a second run (0 at f = 738481, where f* = 87.9458; in the caller's units it was
       refused). */
    {10, &kBrown, "[Powell]", 0, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {10, &kBiggs100, "[Powell]", 1, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    {10, &kMeyer10, "[Powell]", 1, 1, 0, 1e-6, ALL, NULL, AWAY, NULL, NULL},
    {10, &kMeyer10, "[Powell]", 1, 1, 0, 1, ALL, NULL, AWAY, NULL, NULL},
    /* Beside them, HS25 from its plateau (a start whose slope the run's fall outgrew) keeps
       the smooth minimum's road at f*. */
    {10, &hs_set_b[5], "[Powell]", 0, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {10, &hs_set_b[5], "[Powell]", 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    /* And the helical valley at its minimum keeps the hull's status 0 (two of its variables
       start at 0: no Newton step fits their steps). */
    {10, &kHelical, NULL, 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {10, &kHelical, "[NCG]", 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    {10, &kHelical, "[NLS]", 1, 1, 0, 1, ALL, NULL, OPTIMUM, NULL, NULL},
    /* A run of status 0 says so, not a warning or an error the optimizer went on from (it
       ended with 0 and "SQ2P: Unable to get optimal descent. f. val. = 0.406035, ...", the
       value of another design). */
    {7, &kHS13, NULL, 1, 1, 0, 1e6, ALL, NULL, FINISHED, NULL, NULL},
    {7, &kHS13, "[SQ2P]", 1, 1, 0, 1e6, ALL, NULL, FINISHED, NULL, NULL},
};

static int verbose;

/* Every point in the solver's units y = x / unit; the objective w f + c, its gradient and
   the Jacobian per the solver's units. */
typedef struct Scaled {
  const Row* r;
  double units[HS_MAX_DIM];
  unsigned long evaluations;
} Scaled;

static short evaluate_scaled(double* points, double* responses, short* requested, void* userData, short* returned,
                             unsigned count, unsigned width, unsigned responseCount) {
  Scaled* s = (Scaled*)userData;
  const HSProblem* p = s->r->p;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  double x[HS_MAX_DIM], values[1 + HS_MAX_CONSTRAINTS + HS_MAX_DIM + HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  unsigned k, j, i;
  s->evaluations += count;
  for (k = 0; k < count; ++k) {
    for (j = 0; j < n; ++j) x[j] = s->units[j] * points[(size_t)k * width + j];
    values[0] = s->r->w * p->f(p->n, x) + s->r->c;
    if (m > 0) p->c(p->n, x, values + 1);
    p->g(p->n, x, values + 1 + m);
    for (j = 0; j < n; ++j) values[1 + m + j] *= s->r->w * s->units[j];
    if (m > 0) p->jacobian(p->n, x, values + 1 + m + n);
    for (i = 0; i < m; ++i)
      for (j = 0; j < n; ++j) values[1 + m + n + i * n + j] *= s->units[j];
    for (j = 0; j < responseCount && j < 1 + m + n + m * n; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static void run_row(const Row* r) {
  static int rows[HS_MAX_DIM], columns[HS_MAX_DIM], crows[HS_MAX_CONSTRAINTS * HS_MAX_DIM],
      ccolumns[HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  const HSProblem* p = r->p;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  double lower[HS_MAX_DIM], upper[HS_MAX_DIM], boxes[HS_MAX_DIM][2], x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS],
      cu[HS_MAX_CONSTRAINTS], xs[64 * HS_MAX_DIM], fs[64];
  const double* bounds[HS_MAX_DIM];
  double levels[2][3];
  unsigned sizes[HS_MAX_DIM];
  static const unsigned hintVariables[2] = {2, 3};
  static const char* const hintNames[2] = {"@QX/VariableType", "@QX/VariableType"};
  const char* hintValues[2] = {r->levels, r->levels};
  int statuses[64], count = 64, status, best = -1, ok;
  unsigned i, k;
  Scaled scaled;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  double f, f0;
  memset(&scaled, 0, sizeof scaled);
  scaled.r = r;
  for (i = 0; i < n; ++i) scaled.units[i] = r->unitVariable == ALL || (unsigned)r->unitVariable == i ? r->unit : 1;
  s = QXOptSolverNew(&scaled);
  o = QXOptSolverGetOptionsManager(s);
  p->bounds(p->n, lower, upper);
  if (r->start)
    memcpy(x0, r->start, n * sizeof *x0);
  else
    p->start(p->n, x0);
  f0 = p->f(p->n, x0);
  for (i = 0; i < n; ++i) {
    const double u = scaled.units[i];
    boxes[i][0] = fabs(lower[i]) < HS_INF ? lower[i] / u : lower[i];
    boxes[i][1] = fabs(upper[i]) < HS_INF ? upper[i] / u : upper[i];
    x0[i] /= u;
    bounds[i] = boxes[i];
    sizes[i] = 2;
    rows[i] = 0, columns[i] = (int)i;
  }
  if (r->levels)
    for (k = 0; k < 3; ++k) {
      levels[0][k] = kLevels2[k] / scaled.units[2], levels[1][k] = kLevels3[k] / scaled.units[3];
      bounds[2] = levels[0], bounds[3] = levels[1], sizes[2] = sizes[3] = 3;
    }
  for (i = 0; i < m; ++i)
    for (k = 0; k < n; ++k) crows[i * n + k] = (int)i, ccolumns[i * n + k] = (int)k;
  if (m > 0) p->constraintBounds(p->m, cl, cu);
  if (r->techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", r->techniques), 1);
  if (!r->analytic) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"), 1);
  if (r->constraintsTolerance)
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/ConstraintsTolerance", r->constraintsTolerance), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, x0, sizes, bounds, r->levels ? 2 : 0, hintVariables, hintNames, hintValues,
                                       0, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate_scaled, 1, m, cl, cu, 0, NULL, NULL, NULL, r->analytic ? 1 : 0,
                                       r->analytic ? n : 0, r->analytic ? rows : NULL, r->analytic ? columns : NULL,
                                       r->analytic && m > 0 ? 1 : 0, r->analytic ? m * n : 0,
                                       r->analytic ? crows : NULL, r->analytic ? ccolumns : NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  status = status_of(s);
  if (!QXOptSolverGetResults(s, &count, statuses, NULL, xs, NULL, fs, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL) ||
      count > 64)
    count = 0;
  for (k = 0; k < (unsigned)count; ++k)
    if (best < 0 || (statuses[k] == 0 && statuses[best] != 0)) best = (int)k;
  f = best >= 0 ? (fs[best] - r->c) / r->w : NAN;
  {
    const double off = fabs(f - p->optimum) / fmax(1, fabs(p->optimum));
    ok = r->expect == OPTIMUM       ? status == 0 && off <= 1e-5
         : r->expect == BELOW_START ? status != 0 || f < f0 - 1e-3 * fabs(f0)
         : r->expect == FINISHED    ? status != 0 || strcmp(solver_message(s), "Optimization finished.") == 0
         : r->expect == BOUNDED     ? strstr(solver_message(s), "unbounded below") == NULL
                                    : status != 0 || off <= 1e-5;
  }
  if (!ok || verbose) {
    fprintf(stderr, "  %s, %s, %s, %g f + %g, units %g (%s): status %d, f = %.10g (f* = %.10g), %lu evaluations: %s\n",
            p->name, r->techniques ? r->techniques : "default", r->analytic ? "analytic" : "differenced", r->w, r->c,
            r->unit, r->unitVariable == ALL ? "all" : "one", status, f, p->optimum, scaled.evaluations,
            solver_message(s));
    if (best >= 0)
      for (i = 0; i < n; ++i) fprintf(stderr, "    x%u = %.10g\n", i, xs[best * (int)n + (int)i] * scaled.units[i]);
  }
  CHECK(ok);
  QXOptSolverFree(s);
}

int main(int argc, char** argv) {
  const int group = argc > 1 ? atoi(argv[1]) : 0;
  size_t i;
  verbose = argc > 2 && strcmp(argv[2], "-v") == 0;
  for (i = 0; i < sizeof kRows / sizeof *kRows; ++i)
    if (group == 0 || kRows[i].group == group) run_row(&kRows[i]);
  return check_summary();
}
