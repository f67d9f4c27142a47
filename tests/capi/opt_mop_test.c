/* The local multi-objective descent end to end through the C interface
   ("QXOpt/MOPIsGlobal" = "False"): two quadratics f1 = x0² + x1², f2 = (x0 − 2)² + x1² on
   [−5, 5]² with numerical gradients end at a Pareto-optimal point (x1 = 0, 0 <= x0 <= 2);
   without gradients and with numerical differentiation disabled the run is refused (the
   global optimizer with its own message, status 6); a
   constraint-satisfaction problem routed to the iterative solver over the
   violation objectives comes back feasible; one objective with the global multi-objective
   optimizer asked for is solved as a single-objective problem; with the global optimizer the two
   quadratics give several designs along their Pareto segment, from both ends of it, also
   with anchors searched globally (intensity 0.5). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

typedef struct Caller {
  unsigned long evaluations;
  int constraints;  /* 1: the disk problem below, 0: the two quadratics */
  int descentLines; /* log lines of the multi-objective descent's iterations */
  int viaUNLP;      /* the run reported the iterative solver over the violation objectives */
  int single;       /* 1: f1 alone */
  int mopStarted;   /* the global multi-objective optimizer's first line */
  int frontDone;    /* its closing line */
  int globalAnchors; /* anchor searches through the multistart global search */
} Caller;

static short log_callback(int level, const char* text, void* userData) {
  Caller* caller = (Caller*)userData;
  (void)level;
  if (strstr(text, "|regulator|")) ++caller->descentLines;
  if (strstr(text, "Solver run: CSPviaUNLP")) caller->viaUNLP = 1;
  if (strstr(text, "MOP started, front density 10")) ++caller->mopStarted;
  if (strstr(text, "Done iterative frontier construction, status SUCCESS")) ++caller->frontDone;
  if (strstr(text, "START SCALARIZED GLOBAL anchor")) ++caller->globalAnchors;
  return 1;
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* caller = (Caller*)userData;
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double values[2];
    if (caller->constraints) {
      /* c0 = x0² + x1² in [1, 4], c1 = x0 − x1 in [0, 0.5] */
      values[0] = x[0] * x[0] + x[1] * x[1];
      values[1] = x[0] - x[1];
    } else {
      values[0] = x[0] * x[0] + x[1] * x[1];
      values[1] = (x[0] - 2) * (x[0] - 2) + x[1] * x[1];
    }
    for (j = 0; j < responseCount && j < 2; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static QXOptSolverImpl* make_solver(Caller* caller, const char* diffType) {
  static const double lower[] = {-5, -5}, upper[] = {5, 5};
  static const double b0[] = {-5, 5}, b1[] = {-5, 5};
  static const double* const bounds[] = {b0, b1};
  static const unsigned sizes[] = {2, 2};
  static const double cl[] = {1, 0}, cu[] = {4, 0.5};
  const double x0[] = {1, 3};
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  (void)lower;
  (void)upper;
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/MOPIsGlobal", "False"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", diffType), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  if (caller->constraints) {
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/OptimizationManager/Policy/CSP/CSPviaUNLP", "9"), 1);
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 0, 2, cl, cu, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL,
                                         NULL, NULL, NULL),
                 1);
  } else if (caller->single) {
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
  } else {
    CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 2, 0, NULL, NULL, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0,
                                         NULL, NULL, NULL, NULL),
                 1);
  }
  return s;
}

enum { kDesigns = 256 };
static double xs[kDesigns * 2], fs[kDesigns * 2], cs[kDesigns * 2];
static int statuses[kDesigns];

static int results(QXOptSolverImpl* s) {
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * 2, fSize = kDesigns * 2, cSize = kDesigns * 2;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, cs, &cSize, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count > kDesigns)
    return -1;
  return count;
}

static void test_two_quadratics(void) {
  Caller caller = {0, 0, 0, 0, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count, k;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  CHECK(count >= 1);
  for (k = 0; k < count; ++k) {
    fprintf(stderr, "  MOPDescent: status %d, x = (%.9g, %.9g), f = (%.9g, %.9g)\n", statuses[k], xs[2 * k],
            xs[2 * k + 1], fs[2 * k], fs[2 * k + 1]);
    CHECK(statuses[k] == 0 || statuses[k] == 1);
    CHECK(fabs(xs[2 * k + 1]) <= 1e-3);
    CHECK(xs[2 * k] >= -1e-3 && xs[2 * k] <= 2 + 1e-3);
  }
  fprintf(stderr, "  evaluations %lu\n", caller.evaluations);
  CHECK(caller.descentLines >= 1);
  QXOptSolverFree(s);
}

/* Without gradients and with numerical differentiation disabled: the global optimizer
   refuses the run with status 6 and tells the caller what to enable; the local descent has
   no solver for such a problem (status 11). */
static void test_without_gradients(void) {
  static const struct {
    const char* global;
    int status;
    const char* message;
  } rows[] = {
      {"True", 6, "Descent REQUIRES gradients, you should enable numerical/framed gradients at least"},
      {"False", 11, "problem is not supported"},
  };
  unsigned r;
  for (r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    Caller caller = {0, 0, 0, 0, 0, 0, 0, 0};
    QXOptSolverImpl* s = make_solver(&caller, "Numerical");
    QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
    char message[4096];
    size_t size = sizeof message;
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/MOPIsGlobal", rows[r].global), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "/Adapters/allow_numerical_diff", "DISABLED"), 1);
    QXOptSolverExecute(s, QXOptModeOptimization, &no_designs);
    if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
    fprintf(stderr, "  without gradients, global %s: status %d, %s\n", rows[r].global, status_of(s), message);
    CHECK_EQ_INT(status_of(s), rows[r].status);
    CHECK(strstr(message, rows[r].message) != NULL);
    QXOptSolverFree(s);
  }
}

static void test_csp_via_descent(void) {
  Caller caller = {0, 1, 0, 0, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count, k, feasible = 0;
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  CSP: status %d, evaluations %lu\n", status_of(s), caller.evaluations);
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  for (k = 0; k < count; ++k) {
    const double r2 = xs[2 * k] * xs[2 * k] + xs[2 * k + 1] * xs[2 * k + 1], d = xs[2 * k] - xs[2 * k + 1];
    fprintf(stderr, "    x = (%.9g, %.9g), status %d\n", xs[2 * k], xs[2 * k + 1], statuses[k]);
    /* within the constraints tolerance (1e-5 relative to the bound) */
    if (r2 >= 1 - 1e-5 && r2 <= 4 + 4e-5 && d >= -1e-5 && d <= 0.5 + 1e-5) ++feasible;
  }
  CHECK(feasible >= 1);
  CHECK_EQ_INT(caller.viaUNLP, 1);
  QXOptSolverFree(s);
}

/* The same two quadratics with the global multi-objective optimizer: several converged
   designs along the Pareto segment x1 = 0, 0 <= x0 <= 2, from both ends of it. Only the
   designs the optimizer retained for the front are reported, every one on the segment. */
static void test_two_quadratics_front(void) {
  Caller caller = {0, 0, 0, 0, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count, k, nearFirst = 0, nearSecond = 0, onSegment = 0;
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/MOPIsGlobal", "True"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  front: status %d, evaluations %lu\n", status_of(s), caller.evaluations);
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  CHECK(count >= 5);
  for (k = 0; k < count; ++k) {
    fprintf(stderr, "    status %d, x = (%.9g, %.9g), f = (%.9g, %.9g)\n", statuses[k], xs[2 * k], xs[2 * k + 1],
            fs[2 * k], fs[2 * k + 1]);
    CHECK(statuses[k] == 0);
    CHECK(fabs(xs[2 * k + 1]) <= 1e-3);
    CHECK(xs[2 * k] >= -1e-3 && xs[2 * k] <= 2 + 1e-3);
    if (statuses[k] == 0 && fabs(xs[2 * k + 1]) <= 1e-3 && xs[2 * k] >= -1e-3 && xs[2 * k] <= 2 + 1e-3) ++onSegment;
    /* within 1e-3 of the anchors (0, 0) and (2, 0) */
    if (hypot(xs[2 * k], xs[2 * k + 1]) <= 1e-3) ++nearFirst;
    if (hypot(xs[2 * k] - 2, xs[2 * k + 1]) <= 1e-3) ++nearSecond;
  }
  CHECK(nearFirst >= 1 && nearSecond >= 1);
  CHECK(onSegment >= 5);
  CHECK_EQ_INT(caller.mopStarted, 1);
  CHECK_EQ_INT(caller.frontDone, 1);
  QXOptSolverFree(s);
}

/* The same front with a global phase intensity of 0.5: the anchors are searched globally,
   by the multistart search of each anchor's weighted sum, and end within 1e-3 of (0, 0) and
   (2, 0). */
static void test_two_quadratics_global_anchors(void) {
  Caller caller = {0, 0, 0, 0, 0, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  int count, k, nearFirst = 0, nearSecond = 0;
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/MOPIsGlobal", "True"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0.5"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  global anchors: status %d, evaluations %lu, global anchor searches %d\n", status_of(s),
          caller.evaluations, caller.globalAnchors);
  CHECK_EQ_INT(status_of(s), 0);
  CHECK_EQ_INT(caller.globalAnchors, 2);
  count = results(s);
  CHECK(count >= 2);
  for (k = 0; k < count; ++k) {
    CHECK(fabs(xs[2 * k + 1]) <= 1e-3);
    CHECK(xs[2 * k] >= -1e-3 && xs[2 * k] <= 2 + 1e-3);
    if (hypot(xs[2 * k], xs[2 * k + 1]) <= 1e-3) ++nearFirst;
    if (hypot(xs[2 * k] - 2, xs[2 * k + 1]) <= 1e-3) ++nearSecond;
  }
  CHECK(nearFirst >= 1 && nearSecond >= 1);
  QXOptSolverFree(s);
}

/* One objective with the global multi-objective optimizer asked for: the run solves it as a
   single-objective problem, at the minimum of f1. */
static void test_one_objective_global(void) {
  Caller caller = {0, 0, 0, 0, 1, 0, 0, 0};
  QXOptSolverImpl* s = make_solver(&caller, "Numerical");
  int count;
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/MOPIsGlobal", "True"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  fprintf(stderr, "  one objective: status %d\n", status_of(s));
  CHECK_EQ_INT(status_of(s), 0);
  count = results(s);
  CHECK(count >= 1);
  if (count >= 1) {
    CHECK(fabs(xs[0]) <= 1e-3 && fabs(xs[1]) <= 1e-3);
    CHECK(fs[0] <= 1e-6);
  }
  QXOptSolverFree(s);
}

/* Two-objective fronts of known shape through the global optimizer: ZDT1 and ZDT2 with five
   variables on [0, 1]^5 (f1 = x0, g = 1 + 9/4 (x1 + ... + x4), f2 = g (1 - sqrt(f1/g)),
   respectively g (1 - (f1/g)^2); on the front g = 1) and the quarter circle: minimize
   (x0, x1) on [0, 2]^2 with x0^2 + x1^2 >= 1. Every reported design lies on its front, both
   ends are reached and no design dominates another: only the designs the optimizer retained
   for the front are reported, within 1e-3 of ZDT1's and ZDT2's fronts and within 1e-4 of
   the circle. */
enum { kFrontKinds = 3, kFrontDesigns = 512, kMaxVariables = 5 };

typedef struct FrontCaller {
  int kind; /* 0 ZDT1, 1 ZDT2, 2 quarter circle */
  unsigned n;
  unsigned long evaluations;
  int mopStarted, frontDone;
} FrontCaller;

static short front_log(int level, const char* text, void* userData) {
  FrontCaller* caller = (FrontCaller*)userData;
  (void)level;
  if (strstr(text, "MOP started, front density 10")) ++caller->mopStarted;
  if (strstr(text, "Done iterative frontier construction, status")) ++caller->frontDone;
  return 1;
}

static void front_values(const FrontCaller* caller, const double* x, double* values) {
  if (caller->kind == 2) {
    values[0] = x[0];
    values[1] = x[1];
    values[2] = x[0] * x[0] + x[1] * x[1];
  } else {
    double g = 0;
    unsigned i;
    for (i = 1; i < caller->n; ++i) g += x[i];
    g = 1 + 9 * g / (caller->n - 1);
    values[0] = x[0];
    values[1] = caller->kind == 0 ? g * (1 - sqrt(x[0] / g)) : g * (1 - (x[0] / g) * (x[0] / g));
  }
}

static short front_evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                            unsigned count, unsigned width, unsigned responseCount) {
  FrontCaller* caller = (FrontCaller*)userData;
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    double values[3];
    front_values(caller, points + (size_t)k * width, values);
    for (j = 0; j < responseCount && j < 3; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = values[j];
        returned[(size_t)k * responseCount + j] = 1;
      }
  }
  return 1;
}

static double front_xs[kFrontDesigns * kMaxVariables], front_fs[kFrontDesigns * 2], front_cs[kFrontDesigns];
static int front_statuses[kFrontDesigns];

/* Distance of a design's objectives to the analytic front. */
static double off_front(int kind, const double* f) {
  if (kind == 0) return f[1] - (1 - sqrt(f[0]));
  if (kind == 1) return f[1] - (1 - f[0] * f[0]);
  return sqrt(f[0] * f[0] + f[1] * f[1]) - 1;
}

static void test_fronts(void) {
  static const char* const names[kFrontKinds] = {"ZDT1", "ZDT2", "quarter circle"};
  static const double tolerance[kFrontKinds] = {1e-3, 1e-3, 1e-4};
  int kind;
  for (kind = 0; kind < kFrontKinds; ++kind) {
    FrontCaller caller = {0, 5, 0, 0, 0};
    double lo[kMaxVariables], hi[kMaxVariables], x0[kMaxVariables];
    const double* bounds[kMaxVariables];
    double pairs[kMaxVariables][2];
    unsigned sizes[kMaxVariables], i;
    static const double cl[] = {1}, cu[] = {1e30};
    QXOptSolverImpl* s;
    QXOptionsManagerImpl* o;
    int count = kFrontDesigns, sSize = kFrontDesigns, xSize = kFrontDesigns * kMaxVariables, fSize = kFrontDesigns * 2,
        cSize = kFrontDesigns, k, j, lowEnd = 0, highEnd = 0, onCircle = 0;
    double largest = 0;
    caller.kind = kind;
    caller.n = kind == 2 ? 2 : 5;
    for (i = 0; i < caller.n; ++i) {
      lo[i] = 0;
      hi[i] = kind == 2 ? 2 : 1;
      x0[i] = 0.5 * hi[i];
      pairs[i][0] = lo[i];
      pairs[i][1] = hi[i];
      bounds[i] = pairs[i];
      sizes[i] = 2;
    }
    s = QXOptSolverNew(&caller);
    o = QXOptSolverGetOptionsManager(s);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/MOPIsGlobal", "True"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/GlobalPhaseIntensity", "0"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/FrontDensity", "10"), 1);
    CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
    CHECK_EQ_INT(QXOptSolverSetCallbacks(s, front_log, NULL), 1);
    CHECK_EQ_INT(QXOptSolverSetVariables(s, caller.n, x0, sizes, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
    CHECK_EQ_INT(
        QXOptSolverSetResponses(s, front_evaluate, 2, kind == 2 ? 1 : 0, kind == 2 ? cl : NULL, kind == 2 ? cu : NULL,
                                0, NULL, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
        1);
    CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
    fprintf(stderr, "  %s: status %d, evaluations %lu\n", names[kind], status_of(s), caller.evaluations);
    CHECK_EQ_INT(status_of(s), 0);
    if (!QXOptSolverGetResults(s, &count, front_statuses, &sSize, front_xs, &xSize, front_fs, &fSize, front_cs, &cSize,
                               NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ||
        count > kFrontDesigns)
      count = -1;
    CHECK(count >= 5);
    for (k = 0; k < count; ++k) {
      const double* f = front_fs + 2 * k;
      const double off = off_front(kind, f);
      if (front_statuses[k] == 2) continue; /* infeasible designs are reported as such */
      CHECK(front_statuses[k] == 0);
      if (off < -tolerance[kind] || off > tolerance[kind])
        fprintf(stderr, "    off the front by %.3g: f = (%.9g, %.9g)\n", off, f[0], f[1]);
      CHECK(off >= -tolerance[kind] && off <= tolerance[kind]);
      if (fabs(off) > largest) largest = fabs(off);
      if (kind == 2 && fabs(off) <= 1e-4) ++onCircle;
      if (kind == 2) {
        if (f[1] <= 1e-3) ++lowEnd;
        if (f[0] <= 1e-3) ++highEnd;
      } else {
        if (f[0] <= 1e-3) ++lowEnd;
        if (f[0] >= 1 - 1e-3) ++highEnd;
      }
      for (j = 0; j < count; ++j) {
        const double* g = front_fs + 2 * j;
        const int dominated = front_statuses[j] != 2 && g[0] <= f[0] && g[1] <= f[1] && (g[0] < f[0] || g[1] < f[1]);
        if (dominated) fprintf(stderr, "    (%.9g, %.9g) dominated by (%.9g, %.9g)\n", f[0], f[1], g[0], g[1]);
        CHECK(!dominated);
      }
    }
    fprintf(stderr, "    %d designs, ends %d %d, largest distance to the front %.3g\n", count, lowEnd, highEnd,
            largest);
    CHECK(lowEnd >= 1 && highEnd >= 1);
    if (kind == 2) CHECK(onCircle >= 5);
    CHECK_EQ_INT(caller.mopStarted, 1);
    CHECK_EQ_INT(caller.frontDone, 1);
    QXOptSolverFree(s);
  }
}

int main(void) {
  test_two_quadratics();
  test_two_quadratics_front();
  test_two_quadratics_global_anchors();
  test_one_objective_global();
  test_without_gradients();
  test_csp_via_descent();
  test_fronts();
  return check_summary();
}
