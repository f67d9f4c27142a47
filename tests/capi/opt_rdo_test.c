/* Robust design optimization from C: expensive responses of stochastic variables, solved
   within their evaluation limits with closed-form answers, and the refusals of bad input.
   Groups (argv[1]): "mean" (the mean of (x0 - xi)^2 + x1^2, xi ~ N(1, 0.3^2)), "chance" (min x
   with x + xi >= 1 at probability 0.9, xi ~ N(0, 1)), "joint" (the mean of
   (x0 - 1 - xi)^2 + (x1 - 1)^2 with x0 + x1 + xi <= 2 at probability 0.9, xi ~ N(0, 0.5^2), over
   five streams), "front" (the mean problem with a cheap second objective), "driver" (the mean
   problem on a small limit: the driver's stages), "input" (refusals), "answer" (min -x with
   x + xi <= 2 at probability 0.9, xi ~ N(0, 1): the design named as the answer, over a table
   of streams) and "nan" (the mean of (x - xi)^2, xi ~ N(1, 0.5^2), answered NaN at a tenth of
   the values). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"
#include "../../bench/opt/robust/rdo_problems.h"

/* The problems of the tests' own beside the shared kinds. UPPER: the upper chance
   problem min -x with x + xi <= 2 at probability 0.9, xi ~ N(0, 1), x in [-5, 5]; NAN_MEAN: the
   mean of (x - xi)^2, xi ~ N(1, 0.5^2), x in [-5, 5], whose answers are NaN at a share of the
   values drawn from a stream of its own. */
enum Own { SHARED, UPPER, NAN_MEAN };

#define RECORDED 1024
typedef struct {
  enum Kind kind;
  enum Own own;
  double mean, sigma;
  unsigned long long state;
  unsigned long rows[2];
  char* log;
  size_t logSize, logCapacity;
  /* NAN_MEAN: the share of NaN answers, their stream and count, and the design and value of
     each objective answer (the first RECORDED). */
  double nanShare;
  unsigned long long nanState;
  unsigned long nans, recorded;
  double answeredX[RECORDED], answeredF[RECORDED];
} Run;

static short sample(unsigned count, double* buffer, unsigned dimension, void* userData) {
  Run* r = (Run*)userData;
  rdo_draw(&r->state, r->mean, r->sigma, count, dimension, buffer);
  return 1;
}

/* The answers of the tests' own problems; rows[j] counts the answers of response j. */
static void own_answer(Run* r, const double* points, double* responses, const short* requested, short* returned,
                       unsigned count, unsigned width, unsigned responseCount) {
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    const double xi = x[width - 1];
    double v[2];
    if (r->own == UPPER) {
      v[0] = -x[0];
      v[1] = x[0] + xi;
    } else {
      v[0] = rdo_uniform(&r->nanState) < r->nanShare ? NAN : (x[0] - xi) * (x[0] - xi);
      v[1] = 0;
    }
    for (j = 0; j < responseCount; ++j) {
      if (!requested[(size_t)k * responseCount + j]) continue;
      responses[(size_t)k * responseCount + j] = v[j];
      returned[(size_t)k * responseCount + j] = 1;
      ++r->rows[j];
    }
    if (r->own == NAN_MEAN && requested[(size_t)k * responseCount]) {
      if (isnan(v[0])) ++r->nans;
      if (r->recorded < RECORDED) r->answeredX[r->recorded] = x[0], r->answeredF[r->recorded++] = v[0];
    }
  }
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  if (r->own != SHARED)
    own_answer(r, points, responses, requested, returned, count, width, responseCount);
  else
    rdo_answer(r->kind, points, responses, requested, returned, count, width, responseCount, r->rows);
  return 1;
}

static short record_log(int level, const char* text, void* userData) {
  Run* r = (Run*)userData;
  if (level >= 1 || getenv("RDO_TEST_DEBUG")) append_log_line(&r->log, &r->logSize, &r->logCapacity, text);
  return 1;
}

static char text[4096];
static const char* last_error(QXOptSolverImpl* s) {
  size_t size = sizeof(text);
  if (!QXOptSolverGetLastError(s, text, &size)) strcpy(text, "(failed)");
  return text;
}

/* The start of the last Info line of the log that ends before end (lines of level Info and
   above are kept). */
static const char* line_before(const Run* r, const char* end) {
  const char* p;
  while (end > r->log && end[-1] == '\n') --end;
  p = end;
  while (p > r->log && p[-1] != '\n') --p;
  return p;
}

static QXOptSolverImpl* make_solver(Run* r, const char* limit) {
  static const double box[2] = {-3, 3}, line[2] = {0, 10}, wide[2] = {-5, 5};
  const double* bounds[2];
  const int chance = r->own == UPPER || (r->own == SHARED && (r->kind == CHANCE || r->kind == JOINT));
  unsigned n = r->own != SHARED || r->kind == CHANCE ? 1 : 2, nf = r->own == SHARED && r->kind == FRONT ? 2 : 1,
           nc = chance ? 1 : 0;
  unsigned hr[6] = {0, 0, 1, 1, 1, 1};
  const char* hn[6] = {"@QXOpt/EvaluationCostType", "@QX/EvaluationLimit", "@QXOpt/EvaluationCostType",
                       "@QX/EvaluationLimit", "@QXOpt/ConstraintAlpha", "@QXOpt/ConstraintType"};
  const char* hv[6] = {"Expensive", NULL, "Expensive", NULL, "0.1", "ChanceConstraint"};
  double lower[1] = {1.0}, upper[1] = {HUGE_VAL};
  unsigned hints = 2;
  QXOptSolverImpl* s = QXOptSolverNew(r);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  hv[1] = hv[3] = limit;
  bounds[0] = bounds[1] = r->own != SHARED ? wide : r->kind == CHANCE ? line : box;
  if (r->own == UPPER || (r->own == SHARED && r->kind == JOINT)) lower[0] = -HUGE_VAL, upper[0] = 2.0;
  /* The joint problem's runs and the tests' own problems set their own streams. */
  if (r->own == SHARED && r->kind != JOINT) r->state = 12345;
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  if (getenv("RDO_TEST_DEBUG")) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/LogLevel", "Debug"), 1);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, record_log, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 1, sample, NULL, NULL), 1);
  /* The second objective of the front problem is cheap (no hints for it). */
  if (chance) hints = 6;
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, nf, nc, lower, upper, hints, hr, hn, hv, 0, 0, NULL, NULL, 0, 0,
                                       NULL, NULL, NULL, NULL),
               1);
  return s;
}

typedef struct {
  int count;
  int status[64];
  double x[64 * 2];
  double f[64 * 2];
  double fe[64 * 2];
  double c[64], ce[64], psi[64];
} Results;

static Results results_of(QXOptSolverImpl* s, unsigned n, unsigned nf) {
  Results out;
  int count = 0;
  memset(&out, 0, sizeof out);
  QXOptSolverGetResults(s, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL);
  if (count <= 0 || count > 64) return out;
  CHECK_EQ_INT(QXOptSolverGetResults(s, &count, out.status, NULL, out.x, NULL, out.f, NULL, out.c, NULL, out.psi, NULL,
                                     out.fe, NULL, out.ce, NULL, NULL, NULL),
               1);
  out.count = count;
  /* A design is reported once. */
  {
    int i, k;
    for (i = 0; i < count; ++i)
      for (k = 0; k < i; ++k) CHECK(memcmp(out.x + (size_t)i * n, out.x + (size_t)k * n, sizeof(double) * n) != 0);
  }
  if (getenv("RDO_TEST_LOG")) {
    int i;
    unsigned j;
    for (i = 0; i < count; ++i) {
      fprintf(stderr, "result %d status %d x", i, out.status[i]);
      for (j = 0; j < n; ++j) fprintf(stderr, " %g", out.x[(size_t)i * n + j]);
      for (j = 0; j < nf; ++j) fprintf(stderr, " f %g [%g]", out.f[(size_t)i * nf + j], out.fe[(size_t)i * nf + j]);
      if (n == 1) fprintf(stderr, " c %g [%g] psi %g", out.c[i], out.ce[i], out.psi[i]);
      fputc('\n', stderr);
    }
  }
  return out;
}

static void finish(Run* r, QXOptSolverImpl* s) {
  const char* last = r->log ? line_before(r, r->log + strlen(r->log)) : NULL;
  if (getenv("RDO_TEST_LOG") && r->log) fputs(r->log, stderr);
  /* The driver's report closes its run; the front end then names the solver that ran. */
  CHECK(last && strncmp(last, "Solver run: RDO", 15) == 0);
  CHECK(last && strstr(line_before(r, last), "Finished RDO, status ") != NULL);
  QXOptSolverFree(s);
  free(r->log);
}

/* A run of the problem of kind within the limit of 300, executed (r's stream as make_solver
   leaves it). */
static QXOptSolverImpl* run_300(Run* r, enum Kind kind, double mean, double sigma) {
  QXOptSolverImpl* s;
  r->kind = kind, r->mean = mean, r->sigma = sigma;
  s = make_solver(r, "300");
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK(r->rows[0] <= 300 && r->rows[1] <= 300);
  return s;
}

/* The answer of a constrained run: the smallest objective among the designs not reported
   infeasible (-1: none). */
static int answer_of(const Results* res) {
  int i, best = -1;
  for (i = 0; i < res->count; ++i)
    if (res->status[i] != 2 && (best < 0 || res->f[i] < res->f[best])) best = i;
  return best;
}

/* The mean objective of the mean problem at x: (x0 - 1)^2 + 0.09 + x1^2. */
static double mean_objective(const double* x) { return (x[0] - 1) * (x[0] - 1) + 0.09 + x[1] * x[1]; }

/* Within its limit the run finds the minimum (1, 0) of the mean to what its samples tell
   apart: the design with the best estimate has a true mean within 0.02 of the optimum 0.09
   (0.14 from (1, 0)), and every reported mean is within four of its standard errors (plus
   0.01) of the true mean there. */
static void test_mean(void) {
  Run r;
  QXOptSolverImpl* s;
  Results res;
  int i, best = 0;
  memset(&r, 0, sizeof r);
  r.kind = MEAN, r.mean = 1, r.sigma = 0.3;
  s = make_solver(&r, "300");
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK(r.rows[0] <= 300);
  res = results_of(s, 2, 1);
  CHECK(res.count >= 1);
  for (i = 0; i < res.count; ++i) {
    CHECK(fabs(res.f[i] - mean_objective(res.x + 2 * i)) <= 4 * res.fe[i] + 0.01);
    if (res.f[i] < res.f[best]) best = i;
  }
  printf("mean: %d results, best (%g, %g) f %g (true %g), %lu evaluations\n", res.count, res.x[2 * best],
         res.x[2 * best + 1], res.f[best], mean_objective(res.x + 2 * best), r.rows[0]);
  CHECK(mean_objective(res.x + 2 * best) - 0.09 <= 0.02);
  finish(&r, s);
}

/* The probability that x + xi < 1 for xi ~ N(0, 1). */
static double violation_probability(double x) { return 0.5 * erfc((x - 1) / sqrt(2.0)); }

/* Every design's c is its estimated violation probability, within four standard errors
   (plus 0.02) of the true one, psi is max(0, c - alpha), and a design is infeasible (2)
   exactly where its estimate exceeds alpha = 0.1. The smallest design not reported
   infeasible is the answer: within the limit its violation probability is at most 0.2 (the
   minimum 2.2816 has 0.1; telling 0.1 from 0.12 takes over a thousand draws of a design), and
   it is not far inside the feasible side either (x below 3, probability 0.023). */
static void test_chance(void) {
  Run r;
  QXOptSolverImpl* s;
  Results res;
  int i, best;
  memset(&r, 0, sizeof r);
  s = run_300(&r, CHANCE, 0, 1);
  res = results_of(s, 1, 1);
  CHECK(res.count >= 1);
  for (i = 0; i < res.count; ++i) {
    const double p = violation_probability(res.x[i]);
    CHECK(res.c[i] >= 0 && res.c[i] <= 1);
    CHECK(fabs(res.c[i] - p) <= 4 * res.ce[i] + 0.02);
    CHECK(res.psi[i] >= 0 && fabs(res.psi[i] - (res.c[i] > 0.1 ? res.c[i] - 0.1 : 0)) <= 1e-4);
    CHECK_EQ_INT(res.status[i] == 2, res.c[i] > 0.1 + 1e-4);
  }
  best = answer_of(&res);
  CHECK(best >= 0);
  if (best < 0) best = 0;
  printf("chance: %d results, best x %g (violation probability %g, estimated %g), %lu evaluations\n", res.count,
         res.x[best], violation_probability(res.x[best]), res.c[best], r.rows[1]);
  CHECK(violation_probability(res.x[best]) <= 0.2);
  CHECK(res.x[best] < 3);
  finish(&r, s);
}

/* The joint problem's true violation probability P(x0 + x1 + xi > 2) and mean objective
   (x0 - 1)^2 + 0.25 + (x1 - 1)^2 at x; the optimum lies on x0 + x1 = 2 - 0.5 q(0.9) =
   1.3592242 at x0 = x1 = 0.6796121, with the mean 0.4553. */
static double joint_violation(const double* x) { return 0.5 * erfc((2 - x[0] - x[1]) / 0.5 / sqrt(2.0)); }
static double joint_objective(const double* x) { return (x[0] - 1) * (x[0] - 1) + 0.25 + (x[1] - 1) * (x[1] - 1); }

/* The design reported converged (status 0), the answer of a run of one objective; -1: none.
   There is at most one. */
static int converged_of(const Results* res) {
  int i, found = -1, count = 0;
  for (i = 0; i < res->count; ++i)
    if (res->status[i] == 0) found = i, ++count;
  CHECK(count <= 1);
  return found;
}

/* Within the limit of 300 every run names its answer (the design reported converged), and the
   answer holds the chance constraint: its true violation probability is at most alpha = 0.1 on
   every stream. Near the boundary a violation frequency of 0.1 on twenty draws is common at a
   true probability of 0.14, so the design whose sample happened to fall best among many
   violates alpha more often than not; the closing re-samples the design the answer would be
   until its sample no longer flatters it. Nor is the answer far inside: its mean objective is
   at most 1.0, against the optimum's 0.4553 and the box centre's 2.25 (a design at the
   violation probability 0.01 has 0.93). */
static void test_joint(void) {
  int seed;
  for (seed = 1; seed <= 5; ++seed) {
    Run r;
    QXOptSolverImpl* s;
    Results res;
    int best;
    memset(&r, 0, sizeof r);
    r.state = 1000003ULL * (unsigned long long)seed + 12345ULL;
    s = run_300(&r, JOINT, 0, 0.5);
    res = results_of(s, 2, 1);
    best = converged_of(&res);
    CHECK(best >= 0);
    if (best >= 0) {
      const double* x = res.x + 2 * best;
      printf("joint, stream %d: %d results, answer (%g, %g) f %g (true %g), violation probability %g (estimated %g)\n",
             seed, res.count, x[0], x[1], res.f[best], joint_objective(x), joint_violation(x), res.c[best]);
      CHECK(joint_violation(x) <= 0.1);
      CHECK(joint_objective(x) <= 1.0);
    }
    finish(&r, s);
  }
}

/* The front of the mean problem beside the cheap (x0 - 2)^2 + x1^2 is x1 = 0, 1 <= x0 <= 2.
   Within its limit every reported design lies within FRONT_DISTANCE of it, and the designs
   spread along it. */
#define FRONT_DISTANCE 0.15
#define FRONT_LIMIT "300"
static void test_front(void) {
  Run r;
  QXOptSolverImpl* s;
  Results res;
  int i;
  double lowest = 3, highest = -3, farthest = 0;
  memset(&r, 0, sizeof r);
  r.kind = FRONT, r.mean = 1, r.sigma = 0.3;
  s = make_solver(&r, FRONT_LIMIT);
  /* The default plan of two objectives (front density 10, samples of 10) needs more. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/Algorithms/MOPOptimizer/front_density", "2"), 1);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/Algorithms/SolverRDO/sample_size_minimal", "5"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK(r.rows[0] <= (unsigned long)atoi(FRONT_LIMIT));
  res = results_of(s, 2, 2);
  CHECK(res.count >= 2);
  for (i = 0; i < res.count; ++i) {
    const double x0 = res.x[2 * i], x1 = res.x[2 * i + 1];
    const double d0 = x0 < 1 ? 1 - x0 : x0 > 2 ? x0 - 2 : 0, d = sqrt(d0 * d0 + x1 * x1);
    if (d > farthest) farthest = d;
    if (x0 < lowest) lowest = x0;
    if (x0 > highest) highest = x0;
  }
  printf("front: %d results, x0 from %g to %g, farthest %g from the front, %lu evaluations\n", res.count, lowest,
         highest, farthest, r.rows[0]);
  CHECK(farthest <= FRONT_DISTANCE);
  CHECK(highest - lowest >= 0.5);
  finish(&r, s);
}

/* The streams of the tables below. */
static const unsigned long long streams[] = {1, 2, 3, 4, 5, 6};
#define STREAMS (sizeof streams / sizeof streams[0])

/* The upper chance problem min -x with P(x + xi > 2) <= 0.1 (the optimum x = 0.7184)
   within the limit of 300, over a table of streams: every run names its answer (status 0), and
   the answer is the design of smallest objective among those whose estimates hold the
   constraint (psi 0), whatever their numbers of realizations; its estimate is its violation
   frequency, within four of its standard errors (plus 0.02) of the true probability. */
static void test_answer(void) {
  size_t t;
  int agreeing = 0;
  for (t = 0; t < STREAMS; ++t) {
    Run r;
    QXOptSolverImpl* s;
    Results res;
    int i, answer, best = -1;
    memset(&r, 0, sizeof r);
    r.own = UPPER, r.mean = 0, r.sigma = 1;
    r.state = 1000003ULL * streams[t] + 12345ULL;
    s = make_solver(&r, "300");
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK(r.rows[0] <= 300 && r.rows[1] <= 300);
    res = results_of(s, 1, 1);
    answer = converged_of(&res);
    for (i = 0; i < res.count; ++i)
      if (res.psi[i] == 0 && (best < 0 || res.f[i] < res.f[best])) best = i;
    CHECK(answer >= 0 && best >= 0);
    if (answer >= 0 && best >= 0) {
      const double p = 0.5 * erfc((2 - res.x[answer]) / sqrt(2.0));
      printf(
          "answer, stream %llu: status %d, x %g (true probability %g, estimated %g +- %g); smallest objective of "
          "psi 0 at x %g\n",
          streams[t], status_of(s), res.x[answer], p, res.c[answer], res.ce[answer], res.x[best]);
      CHECK_EQ_INT(status_of(s), 0);
      CHECK(res.psi[answer] == 0);
      CHECK(res.f[answer] <= res.f[best] + res.fe[answer]);
      CHECK(fabs(res.c[answer] - p) <= 4 * res.ce[answer] + 0.02);
      agreeing += res.f[answer] <= res.f[best] + res.fe[answer];
    }
    finish(&r, s);
  }
  printf("answer: status 0 at the smallest objective of psi 0 on %d of %d streams\n", agreeing, (int)STREAMS);
}

/* The mean of (x - xi)^2 whose answers are NaN at a tenth of the values, within the limit of
   300: the run ends with status 1 naming the objective with its count of NaN values among the
   values answered, no design is reported converged, and every design's estimate is the mean of
   the finite values the callback answered there. */
static void test_nan(void) {
  size_t t;
  for (t = 0; t < 3; ++t) {
    Run r;
    QXOptSolverImpl* s;
    Results res;
    int i;
    char expected[128];
    memset(&r, 0, sizeof r);
    r.own = NAN_MEAN, r.mean = 1, r.sigma = 0.5, r.nanShare = 0.1;
    r.state = 1000003ULL * streams[t] + 12345ULL;
    r.nanState = 777ULL * streams[t] + 1ULL;
    s = make_solver(&r, "300");
    CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
    CHECK(r.rows[0] <= 300 && r.recorded == r.rows[0]);
    res = results_of(s, 1, 1);
    printf("nan, stream %llu: status %d \"%s\", %d designs, %lu of %lu values NaN\n", streams[t], status_of(s),
           solver_message(s), res.count, r.nans, r.rows[0]);
    CHECK(r.nans > 0);
    CHECK_EQ_INT(status_of(s), 1);
    snprintf(expected, sizeof expected, "NaN values of the responses: Objective[0] at %lu of %lu points.", r.nans,
             r.rows[0]);
    CHECK(strstr(solver_message(s), expected) != NULL);
    CHECK(res.count >= 1);
    CHECK_EQ_INT(converged_of(&res), -1);
    for (i = 0; i < res.count; ++i) {
      unsigned long k, n = 0;
      double sum = 0;
      for (k = 0; k < r.recorded; ++k)
        if (r.answeredX[k] == res.x[i] && !isnan(r.answeredF[k])) ++n, sum += r.answeredF[k];
      printf("  design x %g status %d f %g +- %g, %lu finite values there, mean %g\n", res.x[i], res.status[i],
             res.f[i], res.fe[i], n, n ? sum / (double)n : NAN);
      CHECK(n > 0);
      CHECK_EQ_INT(res.status[i], 1);
      if (n > 0) CHECK_NEAR(res.f[i], sum / (double)n, 1e-12);
    }
    finish(&r, s);
  }
}

/* The number of occurrences of the text in the log. */
static int occurrences(const Run* r, const char* text) {
  int n = 0;
  const char* p = r->log;
  while (p && (p = strstr(p, text)) != NULL) ++n, ++p;
  return n;
}

/* The driver on the mean problem with a small limit: the limit holds, one anchor pass follows
   every search that leaves budget, no frontier stage runs, and the finish is logged last. */
static void test_driver(void) {
  Run r;
  QXOptSolverImpl* s;
  memset(&r, 0, sizeof r);
  r.kind = MEAN, r.mean = 1, r.sigma = 0.3;
  s = make_solver(&r, "150");
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "/Algorithms/SolverRDO/sample_size_minimal", "4"), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 1);
  CHECK(r.rows[0] <= 150);
  CHECK(occurrences(&r, "Initial budgeting: ") == 1);
  CHECK(occurrences(&r, "=== Running OCBA for 0-th anchor") >= 1);
  CHECK(occurrences(&r, "=== Running OCBA for 0-th anchor") ==
        occurrences(&r, "Anchor OCBA finished, overall mode UNCONSTRAINED"));
  CHECK(occurrences(&r, "1-th anchor") == 0);
  CHECK(occurrences(&r, "multi-objective reductor") == 0);
  CHECK(occurrences(&r, "RDO iteration 0 finished with status ") == 1);
  finish(&r, s);
}

static void test_input(void) {
  Run r;
  QXOptSolverImpl* s;
  static const double box[2] = {-3, 3};
  const double* bounds[2] = {box, box};
  unsigned hr[2] = {0, 0};
  const char* hn[2] = {"@QXOpt/EvaluationCostType", "@QXOpt/Techniques"};
  const char* hv[2] = {"Expensive", "[RDO]"};
  int status = -1;
  /* Asked for robust design without stochastic variables: the front end's refusal stands. */
  memset(&r, 0, sizeof r);
  r.kind = MEAN;
  s = QXOptSolverNew(&r);
  CHECK_EQ_INT(QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", "[RDO]"), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 2, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, 0, NULL, NULL, 1, hr, hn, hv, 0, 0, NULL, NULL, 0, 0, NULL, NULL,
                                       NULL, NULL),
               1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 0, NULL), 0);
  CHECK_EQ_INT(QXOptSolverGetStatus(s, &status), 1);
  printf("no stochastic variables: status %d\n", status);
  CHECK(status != 0);
  QXOptSolverFree(s);

  /* A limit below the smallest plan (samples of 10 at the factor 1.5 need 270). */
  memset(&r, 0, sizeof r);
  r.kind = MEAN, r.mean = 1, r.sigma = 0.3;
  s = make_solver(&r, "150");
  QXOptSolverExecute(s, 0, NULL);
  CHECK_EQ_INT(QXOptSolverGetStatus(s, &status), 1);
  printf("budget 150: status %d, %s\n", status, last_error(s));
  CHECK(strstr(last_error(s), "Budget 150 is too small, minimal required is 270") != NULL);
  CHECK(r.rows[0] == 0);
  QXOptSolverFree(s);
  free(r.log);
}

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "";
  if (!strcmp(group, "mean")) test_mean();
  if (!strcmp(group, "chance")) test_chance();
  if (!strcmp(group, "joint")) test_joint();
  if (!strcmp(group, "front")) test_front();
  if (!strcmp(group, "input")) test_input();
  if (!strcmp(group, "driver")) test_driver();
  if (!strcmp(group, "answer")) test_answer();
  if (!strcmp(group, "nan")) test_nan();
  return check_summary();
}
