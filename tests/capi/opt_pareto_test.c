/* The statuses of the designs of multi-objective runs: a design keeps status 0 only where no
   feasible design the run evaluated dominates it and the objectives' gradients pass the
   first-order Pareto test there.
   Groups (argv[1]): "cheap" (the default "[MO]" on SRN, SRN with its variables in
   thousandths, and ZDT3 in five variables: each design of status 1 is dominated by a
   feasible point the callback was asked for, or is not Pareto-stationary by the problem's
   own gradients; each design of status 0 is Pareto-stationary by them and dominated by no
   evaluated point), "zdt1_sbo" (ZDT1 in five variables, every objective expensive with
   "@QX/EvaluationLimit" 100, seeds 2 and 3: the run spends its budget, no evaluation is left
   for the test, and no design keeps status 0), "mixed" (two quadratics and a discrete
   variable that trades one objective for the other, differenced: no design of status 0 is
   dominated by a point the callback was asked for, and those the run's own points dominate
   have status 1), "plateau" (Fonseca and Fleming's problem in three variables, the second
   objective NaN where x0 > 1, every response expensive with "@QX/EvaluationLimit" 60: the
   run's front lies where the first objective is flat; no design from which a step toward
   the origin lowers both objectives keeps status 0, and the message names the NaN
   response) and "limits" (Tanaka's and Osyczka and Kundu's problems with every response
   limited, differenced: the constraints' limits end the run, and the message says so, not
   that the optimizer met the undefined values they leave; a warning names them). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

enum { SRN, ZDT1, ZDT3, MIXED, FONSECA, TANAKA, OSY };
enum { kMaxPoints = 200000 };

typedef struct {
  int kind, n, m, nc;
  double unit; /* the caller's variables are the problem's times unit */
  unsigned long points;
  double* evaluated; /* per point: the problem's x (n), f (m), c (nc) */
} Problem;

static const double kPi = 3.14159265358979323846;

static int width_of(const Problem* p) { return p->n + p->m + p->nc; }

static void values(const Problem* p, const double* x, double* v) {
  int i;
  double s = 0, g;
  if (p->kind == MIXED) {
    v[0] = x[0] * x[0] + x[1] * x[1] + 0.3 * x[2];
    v[1] = (x[0] - 1) * (x[0] - 1) + x[1] * x[1] + 0.3 * (3 - x[2]);
    return;
  }
  if (p->kind == FONSECA) {
    const double r = 1 / sqrt(3.0);
    double a = 0, b = 0;
    for (i = 0; i < 3; ++i) a += (x[i] - r) * (x[i] - r), b += (x[i] + r) * (x[i] + r);
    v[0] = 1 - exp(-a);
    v[1] = x[0] > 1 ? NAN : 1 - exp(-b);
    return;
  }
  if (p->kind == TANAKA) {
    v[0] = x[0];
    v[1] = x[1];
    v[2] = 1 + 0.1 * cos(16 * atan2(x[0], x[1])) - x[0] * x[0] - x[1] * x[1];
    v[3] = (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5);
    return;
  }
  if (p->kind == OSY) {
    v[0] = -(25 * (x[0] - 2) * (x[0] - 2) + (x[1] - 2) * (x[1] - 2) + (x[2] - 1) * (x[2] - 1) +
             (x[3] - 4) * (x[3] - 4) + (x[4] - 1) * (x[4] - 1));
    v[1] = 0;
    for (i = 0; i < 6; ++i) v[1] += x[i] * x[i];
    v[2] = x[0] + x[1] - 2;
    v[3] = 6 - x[0] - x[1];
    v[4] = 2 - x[1] + x[0];
    v[5] = 2 - x[0] + 3 * x[1];
    v[6] = 4 - (x[2] - 3) * (x[2] - 3) - x[3];
    v[7] = (x[4] - 3) * (x[4] - 3) + x[5] - 4;
    return;
  }
  if (p->kind == SRN) {
    v[0] = 2 + (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
    v[1] = 9 * x[0] - (x[1] - 1) * (x[1] - 1);
    v[2] = x[0] * x[0] + x[1] * x[1];
    v[3] = x[0] - 3 * x[1] + 10;
    return;
  }
  for (i = 1; i < p->n; ++i) s += x[i];
  g = 1 + 9 * s / (p->n - 1);
  v[0] = x[0];
  v[1] = p->kind == ZDT1 ? g * (1 - sqrt(x[0] / g)) : g * (1 - sqrt(x[0] / g) - x[0] / g * sin(10 * kPi * x[0]));
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Problem* p = (Problem*)userData;
  unsigned k, j;
  int i;
  for (k = 0; k < count; ++k) {
    double x[8], v[8];
    for (i = 0; i < p->n; ++i) x[i] = points[(size_t)k * width + i] / p->unit;
    values(p, x, v);
    if (p->evaluated && p->points < kMaxPoints) {
      double* row = p->evaluated + p->points * (size_t)width_of(p);
      memcpy(row, x, sizeof(double) * (size_t)p->n);
      memcpy(row + p->n, v, sizeof(double) * (size_t)(p->m + p->nc));
    }
    ++p->points;
    for (j = 0; j < responseCount; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = v[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

/* The solver for the problem: every objective expensive with the limit where `expensive`,
   else every response limited to it where a limit is given. */
static QXOptSolverImpl* make_solver(Problem* p, const char* limit, const char* seed, int expensive) {
  static const double srnL[] = {-HUGE_VAL, -HUGE_VAL}, srnU[] = {225, 0};
  static const double tanakaL[] = {-HUGE_VAL, -HUGE_VAL}, tanakaU[] = {0, 0.5};
  static const double osyL[] = {0, 0, 0, 0, 0, 0},
                      osyU[] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
  static const double osyLow[] = {0, 0, 1, 0, 1, 0}, osyHigh[] = {10, 10, 5, 6, 5, 10};
  static const double levels[] = {0, 1, 2, 3};
  static const unsigned discrete[] = {2};
  static const char* const typeName[] = {"@QX/VariableType"};
  static const char* const typeValue[] = {"Discrete"};
  const double *cl = p->kind == SRN      ? srnL
                     : p->kind == TANAKA ? tanakaL
                                         : osyL,
               *cu = p->kind == SRN      ? srnU
                     : p->kind == TANAKA ? tanakaU
                                         : osyU;
  double box[8][2];
  const double* bounds[8];
  unsigned sizes[8], hintResponses[16];
  const char* hintNames[16];
  const char* hintValues[16];
  int i, hints = 0;
  QXOptSolverImpl* s = QXOptSolverNew(p);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  for (i = 0; i < p->n; ++i) {
    switch (p->kind) {
      case SRN:
        box[i][0] = -20, box[i][1] = 20;
        break;
      case MIXED:
        box[i][0] = i == 0 ? 0 : -1, box[i][1] = 1;
        break;
      case FONSECA:
        box[i][0] = -4, box[i][1] = 4;
        break;
      case TANAKA:
        box[i][0] = 0, box[i][1] = 3.14159265358979;
        break;
      case OSY:
        box[i][0] = osyLow[i], box[i][1] = osyHigh[i];
        break;
      default:
        box[i][0] = 0, box[i][1] = 1;
    }
    box[i][0] *= p->unit, box[i][1] *= p->unit;
    bounds[i] = box[i];
    sizes[i] = 2;
  }
  if (p->kind == MIXED) bounds[2] = levels, sizes[2] = 4;
  for (i = 0; limit && i < (expensive ? p->m : p->m + p->nc); ++i) {
    if (expensive)
      hintResponses[hints] = (unsigned)i, hintNames[hints] = "@QXOpt/EvaluationCostType",
      hintValues[hints++] = "Expensive";
    hintResponses[hints] = (unsigned)i, hintNames[hints] = "@QX/EvaluationLimit", hintValues[hints++] = limit;
  }
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", "[MO]"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  if (seed) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Seed", seed), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, (unsigned)p->n, NULL, sizes, bounds, p->kind == MIXED ? 1 : 0, discrete,
                                       typeName, typeValue, 0, NULL, NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, (unsigned)p->m, (unsigned)p->nc, p->nc ? cl : NULL,
                                       p->nc ? cu : NULL, (unsigned)hints, hintResponses, hintNames, hintValues, 0, 0,
                                       NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  return s;
}

typedef struct {
  int count;
  int* statuses;
  double *x, *f;
} Results;

static Results results_of(QXOptSolverImpl* s, const Problem* p) {
  Results r = {0, NULL, NULL, NULL};
  QXOptSolverGetResults(s, &r.count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  r.statuses = (int*)calloc((size_t)r.count + 1, sizeof(int));
  r.x = (double*)calloc(((size_t)r.count + 1) * (size_t)p->n, sizeof(double));
  r.f = (double*)calloc(((size_t)r.count + 1) * (size_t)p->m, sizeof(double));
  CHECK_EQ_INT(QXOptSolverGetResults(s, &r.count, r.statuses, NULL, r.x, NULL, r.f, NULL, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, NULL, NULL, NULL),
               1);
  for (int k = 0; k < r.count * p->n; ++k) r.x[k] /= p->unit;
  return r;
}

static void results_free(Results* r) {
  free(r->statuses);
  free(r->x);
  free(r->f);
}

/* Whether a feasible point the callback was asked for is no worse in both objectives and
   better in one by more than 1e-6 of the objective's range on the front (1 for ZDT, 100 for
   SRN; for the mixed problem, whose allowance is ten times the tolerance on gradients of
   about 2, 1e-3). */
static int dominated(const Problem* p, const double* f) {
  const double margin = p->kind == MIXED ? 1e-3 : 1e-6 * (p->kind == SRN ? 100 : 1);
  unsigned long q;
  for (q = 0; q < p->points && q < kMaxPoints; ++q) {
    const double* row = p->evaluated + q * (size_t)width_of(p);
    const double *g = row + p->n, *c = row + p->n + p->m;
    if (p->kind == SRN && (c[0] > 225 * (1 + 1e-5) || c[1] > 1e-5)) continue;
    if (isnan(g[0]) || isnan(g[1])) continue;
    if (g[0] <= f[0] && g[1] <= f[1] && (g[0] < f[0] - margin || g[1] < f[1] - margin)) return 1;
  }
  return 0;
}

/* The first-order Pareto test by the problem's own gradients, within a thousandth of their
   size: SRN's front inside its box is x0 = -2.5 (where the gradients oppose), or on the
   line x0 - 3 x1 + 10 = 0 or the circle x0^2 + x1^2 = 225 (a constraint active) where their
   parts along it oppose; ZDT's is g = 1
   (the lower bounds hold every other variable) where f2 falls along x0 or x0 is 0. */
static int stationary(const Problem* p, const double* x) {
  int i;
  if (p->kind == SRN) {
    const double a[2] = {2 * (x[0] - 2), 2 * (x[1] - 1)}, b[2] = {9, -2 * (x[1] - 1)};
    const double c2 = x[0] - 3 * x[1] + 10;
    if (fabs(c2) <= 1e-4) {
      /* along the line (3, 1) / sqrt(10) */
      const double ta = (3 * a[0] + a[1]) / sqrt(10.0), tb = (3 * b[0] + b[1]) / sqrt(10.0);
      return ta * tb <= 0;
    }
    if (fabs(x[0] * x[0] + x[1] * x[1] - 225) <= 225 * 1e-4) {
      /* along the circle's tangent (-x1, x0) */
      const double ta = -x[1] * a[0] + x[0] * a[1], tb = -x[1] * b[0] + x[0] * b[1];
      return ta * tb <= 0;
    }
    return fabs(x[0] + 2.5) <= 1e-3 * 20;
  }
  for (i = 1; i < p->n; ++i)
    if (x[i] > 1e-6) return 0;
  if (x[0] <= 1e-9) return 1;
  {
    const double slope = p->kind == ZDT1
                             ? -0.5 / sqrt(x[0])
                             : -0.5 / sqrt(x[0]) - sin(10 * kPi * x[0]) - 10 * kPi * x[0] * cos(10 * kPi * x[0]);
    return slope <= 1e-3;
  }
}

static void test_cheap(void) {
  static const struct {
    const char* name;
    int kind, n, nc;
    double unit;
  } rows[] = {
      {"SRN", SRN, 2, 2, 1},
      {"SRN in thousandths", SRN, 2, 2, 1000},
      {"ZDT3", ZDT3, 5, 0, 1},
  };
  unsigned r;
  for (r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    Problem p;
    QXOptSolverImpl* s;
    Results res;
    int k, kept = 0, refused = 0;
    static char diagnostics[1 << 16];
    size_t size = sizeof diagnostics;
    memset(&p, 0, sizeof p);
    p.kind = rows[r].kind, p.n = rows[r].n, p.m = 2, p.nc = rows[r].nc, p.unit = rows[r].unit;
    p.evaluated = (double*)malloc(sizeof(double) * kMaxPoints * (size_t)width_of(&p));
    s = make_solver(&p, NULL, NULL, 0);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    res = results_of(s, &p);
    if (!QXOptSolverGetDiagnostics(s, diagnostics, &size)) diagnostics[0] = 0;
    for (k = 0; k < res.count; ++k) {
      const double* x = res.x + (size_t)k * (size_t)p.n;
      const double* f = res.f + (size_t)k * 2;
      if (res.statuses[k] == 0) {
        ++kept;
        CHECK(stationary(&p, x));
        CHECK(!dominated(&p, f));
      } else if (res.statuses[k] == 1) {
        ++refused;
        CHECK(dominated(&p, f) || !stationary(&p, x));
      }
    }
    fprintf(stderr, "  %s: status %d, %d designs, %d of status 0, %d of status 1, %lu points\n", rows[r].name,
            status_of(s), res.count, kept, refused, p.points);
    /* Designs on the front remain; the refused ones are named with the test they failed. */
    CHECK_EQ_INT(status_of(s), 0);
    CHECK(kept >= 2);
    CHECK(refused >= 1);
    CHECK(strstr(diagnostics,
                 "designs the optimizer delivered as Pareto-optimal have status 1: The optimizer "
                 "delivered a design as Pareto-optimal that") != NULL);
    results_free(&res);
    free(p.evaluated);
    QXOptSolverFree(s);
  }
}

static void test_zdt1_sbo(void) {
  static const char* const seeds[] = {"2", "3"};
  unsigned r;
  for (r = 0; r < 2; ++r) {
    Problem p;
    QXOptSolverImpl* s;
    Results res;
    int k, kept = 0;
    memset(&p, 0, sizeof p);
    p.kind = ZDT1, p.n = 5, p.m = 2, p.unit = 1;
    s = make_solver(&p, "100", seeds[r], 1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    res = results_of(s, &p);
    for (k = 0; k < res.count; ++k) kept += res.statuses[k] == 0;
    fprintf(stderr, "  ZDT1, expensive, seed %s: status %d, %d designs, %d of status 0, %lu points: %s\n", seeds[r],
            status_of(s), res.count, kept, p.points, solver_message(s));
    CHECK(p.points <= 100);
    CHECK(res.count >= 2);
    CHECK_EQ_INT(kept, 0);
    CHECK_EQ_INT(status_of(s), 1);
    CHECK(strstr(solver_message(s), "could not be checked") != NULL);
    results_free(&res);
    QXOptSolverFree(s);
  }
}

static void test_mixed(void) {
  Problem p;
  QXOptSolverImpl* s;
  Results res;
  int k, kept = 0, refused = 0;
  memset(&p, 0, sizeof p);
  p.kind = MIXED, p.n = 3, p.m = 2, p.unit = 1;
  p.evaluated = (double*)malloc(sizeof(double) * kMaxPoints * (size_t)width_of(&p));
  s = make_solver(&p, NULL, NULL, 0);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
  res = results_of(s, &p);
  for (k = 0; k < res.count; ++k) {
    const double* f = res.f + (size_t)k * 2;
    const int over = dominated(&p, f);
    if (res.statuses[k] == 0) ++kept;
    if (res.statuses[k] == 1) ++refused;
    /* A design the run's own points dominate has status 1; one of status 0 none dominates. */
    if (over) CHECK_EQ_INT(res.statuses[k], 1);
    if (res.statuses[k] == 0) CHECK(!over);
  }
  fprintf(stderr, "  mixed: status %d, %d designs, %d of status 0, %d of status 1, %lu points\n", status_of(s),
          res.count, kept, refused, p.points);
  /* The designs of the front's three levels of d remain. */
  CHECK_EQ_INT(status_of(s), 0);
  CHECK(kept >= 3);
  CHECK(refused >= 1);
  results_free(&res);
  free(p.evaluated);
  QXOptSolverFree(s);
}

/* Whether a step of 0.1 from x toward the origin lowers both of Fonseca and Fleming's
   objectives (both finite there and at x). */
static int both_fall_toward_the_origin(const Problem* p, const double* x) {
  double y[3], at[2], beside[2], norm = 0;
  int i;
  for (i = 0; i < 3; ++i) norm += x[i] * x[i];
  norm = sqrt(norm);
  if (norm <= 0.1) return 0;
  for (i = 0; i < 3; ++i) y[i] = x[i] - 0.1 * x[i] / norm;
  values(p, x, at);
  values(p, y, beside);
  return beside[0] < at[0] && beside[1] < at[1];
}

static void test_plateau(void) {
  Problem p;
  QXOptSolverImpl* s;
  Results res;
  int k, kept = 0;
  memset(&p, 0, sizeof p);
  p.kind = FONSECA, p.n = 3, p.m = 2, p.unit = 1;
  s = make_solver(&p, "60", NULL, 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
  res = results_of(s, &p);
  for (k = 0; k < res.count; ++k) {
    const double* x = res.x + (size_t)k * 3;
    if (res.statuses[k] != 0) continue;
    ++kept;
    CHECK(!both_fall_toward_the_origin(&p, x));
  }
  fprintf(stderr, "  plateau: status %d, %d designs, %d of status 0, %lu points: %s\n", status_of(s), res.count, kept,
          p.points, solver_message(s));
  CHECK(p.points <= 60);
  CHECK(res.count >= 1);
  /* The run's designs all lie where both objectives fall toward the origin. */
  CHECK_EQ_INT(kept, 0);
  CHECK_EQ_INT(status_of(s), 1);
  CHECK(strstr(solver_message(s), "NaN values of the responses: Objective[1] at ") != NULL);
  CHECK(strstr(solver_message(s), "Pareto-optimal") != NULL);
  results_free(&res);
  QXOptSolverFree(s);
}

static void test_limits(void) {
  static const struct {
    const char* name;
    int kind, n, nc;
    const char* limit;
  } rows[] = {
      {"Tanaka", TANAKA, 2, 2, "400"},
      {"Osyczka-Kundu", OSY, 6, 6, "2000"},
  };
  unsigned r;
  for (r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    Problem p;
    QXOptSolverImpl* s;
    static char diagnostics[1 << 16];
    size_t size = sizeof diagnostics;
    memset(&p, 0, sizeof p);
    p.kind = rows[r].kind, p.n = rows[r].n, p.m = 2, p.nc = rows[r].nc, p.unit = 1;
    s = make_solver(&p, rows[r].limit, NULL, 0);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, NULL), 1);
    if (!QXOptSolverGetDiagnostics(s, diagnostics, &size)) diagnostics[0] = 0;
    fprintf(stderr, "  %s, limit %s: status %d, %lu points: %s\n", rows[r].name, rows[r].limit, status_of(s), p.points,
            solver_message(s));
    CHECK_EQ_INT(status_of(s), 1);
    CHECK_EQ_STR(solver_message(s), "The response evaluations limit has been reached.");
    /* The responses whose limits are spent are named; the optimizer's words stay beside. */
    CHECK(strstr(diagnostics, "The evaluation limits of Constraint[0]") != NULL);
    CHECK(strstr(diagnostics, "undefined constraints gradients") != NULL);
    QXOptSolverFree(s);
  }
}

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "cheap";
  if (!strcmp(group, "cheap")) test_cheap();
  if (!strcmp(group, "zdt1_sbo")) test_zdt1_sbo();
  if (!strcmp(group, "mixed")) test_mixed();
  if (!strcmp(group, "plateau")) test_plateau();
  if (!strcmp(group, "limits")) test_limits();
  return check_summary();
}
