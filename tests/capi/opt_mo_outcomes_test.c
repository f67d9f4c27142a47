/* What a run of several objectives answers where its front is not the question, through the
   C interface. Groups (argv[1]):
   "budgets": evaluation limits too small for a surrogate-based run. A limit of 0 disables a
   response's evaluations, which an optimization run refuses before it starts; a positive
   limit below the plan of the single-objective search (Branin) is refused with status 3 and a
   message naming the least budget, one that the multi-objective plan (ZDT1 in five
   variables) cannot fit with status 6 and a message naming the budget given, each before
   any evaluation; the least budget the multi-objective plan fits runs.
   "nan": ZDT1 with a third objective that is always NaN, cheap and expensive: no design
   has finite responses (status 4), and the message names the response and keeps the
   optimizer's texts apart.
   "three_objectives": DTLZ2 (three objectives on [0, 1]^n) with front densities 3 and 10:
   the designs delivered and the values asked for, about density^2 designs a run. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

typedef enum Problem { BRANIN, ZDT1, ZDT1_NAN, DTLZ2 } Problem;

typedef struct Run {
  Problem problem;
  unsigned n;
  unsigned long values; /* rows that asked for some value */
} Run;

static unsigned objectives_of(Problem p) { return p == BRANIN ? 1 : p == ZDT1 ? 2 : 3; }

static void values_of(const Run* r, const double* x, double* f) {
  const double pi = 3.14159265358979323846;
  unsigned i;
  double g = 0;
  switch (r->problem) {
    case BRANIN: {
      const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
      const double u = x[1] - b * x[0] * x[0] + c * x[0] - 6;
      f[0] = u * u + 10 * (1 - t) * cos(x[0]) + 10;
      break;
    }
    case ZDT1:
    case ZDT1_NAN:
      for (i = 1; i < r->n; ++i) g += x[i];
      g = 1 + 9 * g / (r->n - 1);
      f[0] = x[0];
      f[1] = g * (1 - sqrt(x[0] / g));
      f[2] = NAN;
      break;
    case DTLZ2:
      for (i = 2; i < r->n; ++i) g += (x[i] - 0.5) * (x[i] - 0.5);
      f[0] = (1 + g) * cos(x[0] * pi / 2) * cos(x[1] * pi / 2);
      f[1] = (1 + g) * cos(x[0] * pi / 2) * sin(x[1] * pi / 2);
      f[2] = (1 + g) * sin(x[0] * pi / 2);
      break;
  }
}

static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  unsigned k, j;
  for (k = 0; k < count; ++k) {
    double f[3];
    int any = 0;
    values_of(r, points + (size_t)k * width, f);
    for (j = 0; j < responseCount && j < 3; ++j)
      if (requested[(size_t)k * responseCount + j]) {
        responses[(size_t)k * responseCount + j] = f[j];
        returned[(size_t)k * responseCount + j] = 1;
        any = 1;
      }
    r->values += any;
  }
  return 1;
}

typedef struct Outcome {
  short executed;
  int status, designs;
  unsigned long values;
  char message[2048];
} Outcome;

/* One optimization run: the techniques (NULL: the default), every objective Expensive with
   the limit when one is given, the front density when given. */
static Outcome run(Problem problem, unsigned n, const char* techniques, const char* limit, const char* density) {
  static const double unit[2] = {0, 1}, braninX0[2] = {-5, 10}, braninX1[2] = {0, 15};
  const double* bounds[8];
  unsigned hintResponses[6], hints = 0, j;
  const char* hintNames[6];
  const char* hintValues[6];
  const unsigned m = objectives_of(problem);
  Run r;
  Outcome out;
  QXOptSolverImpl* s;
  QXOptionsManagerImpl* o;
  memset(&r, 0, sizeof r);
  memset(&out, 0, sizeof out);
  r.problem = problem;
  r.n = n;
  for (j = 0; j < n && j < 8; ++j) bounds[j] = problem == BRANIN ? (j == 0 ? braninX0 : braninX1) : unit;
  for (j = 0; limit && j < m; ++j) {
    hintResponses[hints] = j, hintNames[hints] = "@QXOpt/EvaluationCostType", hintValues[hints++] = "Expensive";
    hintResponses[hints] = j, hintNames[hints] = "@QX/EvaluationLimit", hintValues[hints++] = limit;
  }
  s = QXOptSolverNew(&r);
  o = QXOptSolverGetOptionsManager(s);
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Deterministic", "True"), 1);
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", techniques), 1);
  if (density) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/FrontDensity", density), 1);
  CHECK_EQ_INT(QXOptSolverSetVariables(s, n, NULL, NULL, bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, m, 0, NULL, NULL, hints, hintResponses, hintNames, hintValues, 0, 0,
                                       NULL, NULL, 0, 0, NULL, NULL, NULL, NULL),
               1);
  out.executed = QXOptSolverExecute(s, QXOptModeOptimization, NULL);
  out.status = status_of(s);
  strncpy(out.message, solver_message(s), sizeof out.message - 1);
  QXOptSolverGetResults(s, &out.designs, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                        NULL, NULL, NULL);
  out.values = r.values;
  QXOptSolverFree(s);
  return out;
}

/* The least budget a refusal names ("minimal required is W"), 0 without one. */
static long named_minimum(const char* message) {
  const char* at = strstr(message, "minimal required is ");
  return at ? atol(at + strlen("minimal required is ")) : 0;
}

/* Whether the text ends with the suffix. */
static int ends_with(const char* text, const char* suffix) {
  const size_t n = strlen(text), k = strlen(suffix);
  return n >= k && strcmp(text + n - k, suffix) == 0;
}

static void test_budgets(void) {
  /* The least limit the multi-objective plan of ZDT1 in five variables fits. */
  static const long kLeastMO = 12;
  static const char* const singleLimits[] = {"1", "2"};
  static const long moLimits[] = {1, 2, kLeastMO - 1};
  size_t k;
  Outcome out;
  char text[128];
  /* 0 disables the objective's evaluations: the run is refused before it starts. */
  out = run(BRANIN, 2, "[SBO]", "0", NULL);
  fprintf(stderr, "  Branin, limit 0: executed %d, status %d: %s\n", out.executed, out.status, out.message);
  CHECK_EQ_INT(out.executed, 0);
  CHECK_EQ_INT(out.status, 6);
  CHECK(strstr(out.message, "Objective f0: evaluations are disabled with a response hint") != NULL);
  CHECK_EQ_INT(out.values, 0);
  /* The single-objective search refuses a limit below its plan as an invalid problem (3),
     naming the least budget, whatever the budget given. */
  for (k = 0; k < sizeof singleLimits / sizeof singleLimits[0]; ++k) {
    out = run(BRANIN, 2, "[SBO]", singleLimits[k], NULL);
    fprintf(stderr, "  [SBO], limit %s: executed %d, status %d, %lu values: %s\n", singleLimits[k], out.executed,
            out.status, out.values, out.message);
    CHECK_EQ_INT(out.executed, 1);
    CHECK_EQ_INT(out.status, 3);
    snprintf(text, sizeof text, "Budget %s is too small", singleLimits[k]);
    CHECK(strstr(out.message, text) != NULL);
    CHECK_EQ_INT(named_minimum(out.message), 3);
    CHECK_EQ_INT(out.values, 0);
    CHECK_EQ_INT(out.designs, 0);
  }
  /* The multi-objective one refuses a limit its plan cannot fit as an invalid option (6),
     with the budget given, before it evaluates anything. */
  for (k = 0; k < sizeof moLimits / sizeof moLimits[0]; ++k) {
    char limit[32];
    snprintf(limit, sizeof limit, "%ld", moLimits[k]);
    out = run(ZDT1, 5, "[MO]", limit, NULL);
    fprintf(stderr, "  [MO], limit %s: executed %d, status %d, %lu values: %s\n", limit, out.executed, out.status,
            out.values, out.message);
    CHECK_EQ_INT(out.executed, 1);
    CHECK_EQ_INT(out.status, 6);
    snprintf(text, sizeof text, "Unable to fit given budget %ld, it appears too small", moLimits[k]);
    CHECK(ends_with(out.message, text));
    CHECK(strstr(out.message, "minimal required") == NULL);
    CHECK_EQ_INT(out.values, 0);
    CHECK_EQ_INT(out.designs, 0);
  }
  /* The least limit the plan fits runs within it: at that limit a discovery sub-problem's
     share is below what one search needs, and its refusal ends the discovery with the front
     found so far. */
  snprintf(text, sizeof text, "%ld", kLeastMO);
  out = run(ZDT1, 5, "[MO]", text, NULL);
  fprintf(stderr, "  [MO], limit %s: status %d, %lu values, %d designs: %s\n", text, out.status, out.values,
          out.designs, out.message);
  CHECK(out.status == 0 || out.status == 1);
  CHECK(out.values >= 1 && out.values <= (unsigned long)kLeastMO);
  CHECK(out.designs >= 1);
}

static void test_nan(void) {
  static const char* const limits[] = {NULL, "60"};
  size_t k;
  for (k = 0; k < 2; ++k) {
    const Outcome out = run(ZDT1_NAN, 5, "[MO]", limits[k], NULL);
    fprintf(stderr, "  limit %s: status %d, %lu values: %s\n", limits[k] ? limits[k] : "none", out.status, out.values,
            out.message);
    CHECK_EQ_INT(out.status, 4);
    CHECK_EQ_INT(out.designs, 0);
    CHECK(out.values >= 1);
    /* The response, with the count of its NaN values among those it returned. */
    CHECK(strstr(out.message, "NaN values of the responses: Objective[2] at ") != NULL);
    CHECK(strstr(out.message, "Objective[0]") == NULL && strstr(out.message, "Objective[1]") == NULL);
    /* Each of the optimizer's texts ends before the next one starts. */
    CHECK(strstr(out.message, "PROBLEMMOSBO") == NULL);
    if (limits[k]) {
      CHECK(strstr(out.message, "status NAN_INF_PROBLEM. MOSBO: Cannot add even a single training point!") != NULL);
      CHECK(out.values <= 60);
    }
  }
}

/* The front of DTLZ2 is the sphere's octant: with each objective's range in density cells,
   a run fills the surface with a few times density^2 designs, and spends its values on
   them (values cost nothing here: the counts bound the optimizer's own work too). */
static void test_three_objectives(void) {
  static const struct {
    unsigned n;
    const char* density;
    int low, high;
  } cases[] = {{3, "3", 20, 120}, {7, "3", 20, 120}, {3, "10", 150, 600}, {7, "10", 150, 600}};
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const Outcome out = run(DTLZ2, cases[k].n, NULL, NULL, cases[k].density);
    fprintf(stderr, "  n %u, density %s: status %d, %d designs, %lu values\n", cases[k].n, cases[k].density, out.status,
            out.designs, out.values);
    CHECK(out.status == 0 || out.status == 1);
    CHECK(out.designs >= cases[k].low && out.designs <= cases[k].high);
    CHECK(out.values <= 100ul * (unsigned long)out.designs);
  }
}

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "budgets";
  if (strcmp(group, "budgets") == 0) test_budgets();
  if (strcmp(group, "nan") == 0) test_nan();
  if (strcmp(group, "three_objectives") == 0) test_three_objectives();
  return check_summary();
}
