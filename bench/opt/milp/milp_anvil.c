/* Ours through the C interface on the mixed-integer linear benchmark: each instance of
   MILPInstances.h with analytic gradients and every response declared linear, through
   "QXOpt/Techniques" = "[MILP]" ("milp") or the default policy ("default"). Prints one
   line per instance:
     runner  instance  n  optimum  evaluations  median-ms  status
   milp_anvil milp|default [repetitions] [instance...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "MILPInstances.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

/* Serves as the solver's user data, which evaluate casts back to Run. The nonzeros of A are kept
   as row/column pairs, and a pair's index e also fixes its response slot, 1 + m + n + e, so the
   list must not be reordered between declaring the pattern and evaluating. */
typedef struct Run {
  const MilpInstance* p;
  int rows[MILP_MAX_M * MILP_MAX_N], columns[MILP_MAX_M * MILP_MAX_N], entries;
  unsigned long evaluations;
} Run;

/* One row: f, the m constraints, n objective gradient slots, then the entries of A. */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Run* r = (Run*)userData;
  const MilpInstance* p = r->p;
  unsigned k;
  int i, j, e;
  for (k = 0; k < count; ++k) {
    /* Points and responses are packed back to back, so point k starts k * width doubles in, and
       its responses and flags k * responseCount in. */
    const double* x = points + (size_t)k * width;
    double* out = responses + (size_t)k * responseCount;
    short* want = requested + (size_t)k * responseCount;
    short* got = returned + (size_t)k * responseCount;
    if (want[0]) {
      double f = p->f0;
      for (j = 0; j < p->n; ++j) f += p->c[j] * x[j];
      out[0] = f, got[0] = 1;
    }
    for (i = 0; i < p->m; ++i)
      if (want[1 + i]) {
        double s = 0;
        for (j = 0; j < p->n; ++j) s += p->a[i * p->n + j] * x[j];
        out[1 + i] = s, got[1 + i] = 1;
      }
    /* A linear objective has the constant gradient c, so x is not read here. */
    for (j = 0; j < p->n; ++j)
      if (want[1 + p->m + j]) out[1 + p->m + j] = p->c[j], got[1 + p->m + j] = 1;
    /* For the "example" instance (n = 2, m = 2, A = 1 1 / 0 1) the three nonzeros fill slots 5, 6
       and 7. */
    for (e = 0; e < r->entries; ++e)
      if (want[1 + p->m + p->n + e])
        out[1 + p->m + p->n + e] = p->a[r->rows[e] * p->n + r->columns[e]], got[1 + p->m + p->n + e] = 1;
  }
  /* Counts points, not calls: a batch of 4 adds 4. */
  r->evaluations += count;
  return 1;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return 1e3 * (double)t.tv_sec + 1e-6 * (double)t.tv_nsec;
}

/* Subtracting the two comparisons gives -1, 0 or 1; casting x - y to int would make 0.3 ms look
   equal to 0. */
static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* One solve; the best objective of the converged results through f (NaN without one) and
   the status as the result. */
static int solve(Run* r, int viaTechnique, double* f) {
  const MilpInstance* p = r->p;
  static const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
  static double box[MILP_MAX_N][2];
  static const double* bounds[MILP_MAX_N];
  static unsigned hintVariables[MILP_MAX_N], hintResponses[1 + MILP_MAX_M];
  static const char* typeNames[MILP_MAX_N];
  static const char* typeValues[MILP_MAX_N];
  static const char* linearNames[1 + MILP_MAX_M];
  static const char* linearValues[1 + MILP_MAX_M];
  static int objectiveRows[MILP_MAX_N], objectiveColumns[MILP_MAX_N];
  enum { kDesigns = 16 };
  static double xs[kDesigns * MILP_MAX_N];
  double fs[kDesigns];
  int statuses[kDesigns], count = kDesigns, sSize = kDesigns, xSize = kDesigns * p->n, fSize = kDesigns, result, j;
  QXOptSolverImpl* s = QXOptSolverNew(r);
  for (j = 0; j < p->n; ++j) {
    box[j][0] = p->lo[j], box[j][1] = p->hi[j], bounds[j] = box[j];
    hintVariables[j] = (unsigned)j, typeNames[j] = "@QX/VariableType", typeValues[j] = "Integer";
    /* The objective gradient is declared dense, one entry per variable even where c is 0, to match
       the n slots evaluate fills. */
    objectiveRows[j] = 0, objectiveColumns[j] = j;
  }
  /* Index 0 is the objective and 1 to m are the constraints, hence m + 1 hints. */
  for (j = 0; j <= p->m; ++j)
    hintResponses[j] = (unsigned)j, linearNames[j] = "@QXOpt/LinearityType", linearValues[j] = "Linear";
  if (viaTechnique) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", "[MILP]");
  QXOptSolverSetVariables(s, (unsigned)p->n, NULL, NULL, bounds, (unsigned)p->n, hintVariables, typeNames, typeValues,
                          0, NULL, NULL, NULL);
  /* The order declared here, constraints, objective gradient, then entries of A, must match the
     slots evaluate writes. */
  QXOptSolverSetResponses(s, evaluate, 1, (unsigned)p->m, p->rlo, p->rhi, (unsigned)(p->m + 1), hintResponses,
                          linearNames, linearValues, 1, (unsigned)p->n, objectiveRows, objectiveColumns, 1,
                          (unsigned)r->entries, r->rows, r->columns, NULL, NULL);
  QXOptSolverExecute(s, QXOptModeOptimization, &none);
  QXOptSolverGetStatus(s, &result);
  *f = NAN;
  /* f starts as NaN, and any comparison with NaN is false, so the negated test accepts the first
     converged value; after that only smaller ones win: 5, 7, 3 leaves 3. */
  if (QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL, NULL))
    for (j = 0; j < count && j < kDesigns; ++j)
      if (statuses[j] == 0 && !(fs[j] >= *f)) *f = fs[j];

  QXOptSolverFree(s);
  return result;
}

int main(int argc, char** argv) {
  const int viaTechnique = argc > 1 && strcmp(argv[1], "milp") == 0;
  const int reps = argc > 2 ? atoi(argv[2]) : 5;
  int i, k, a;
  for (i = 0; i < milp_count(); ++i) {
    static MilpInstance p;
    static Run r;
    double times[100], f = NAN;
    /* Without instance names after the repetitions, every instance runs. */
    int status = -1, wanted = argc <= 3;
    milp_instance(i, &p);
    for (a = 3; a < argc; ++a) wanted = wanted || strcmp(argv[a], p.name) == 0;
    if (!wanted) continue;
    r.p = &p;
    r.entries = 0;
    /* Splits the row-major index: with n = 2, k = 3 is row 1, column 1. */
    for (k = 0; k < p.m * p.n; ++k)
      if (p.a[k] != 0) r.rows[r.entries] = k / p.n, r.columns[r.entries] = k % p.n, ++r.entries;
    /* The cap of 100 is the size of times. */
    for (k = 0; k < reps && k < 100; ++k) {
      const double t0 = now_ms();
      /* Reset per repetition, so the printed count belongs to the last solve alone, while the time
         is a median over all of them. */
      r.evaluations = 0;
      status = solve(&r, viaTechnique, &f);
      times[k] = now_ms() - t0;
    }
    /* k now holds the number of solves done; after sorting, times[k / 2] is the middle one, index
       2 of 5, or the upper middle for an even count. */
    qsort(times, (size_t)k, sizeof(double), compare);
    printf("anvil-c-%-7s %-11s %4d  %.10g  %lu  %.3f  %d\n", viaTechnique ? "MILP" : "default", p.name, p.n, f,
           r.evaluations, times[k / 2], status);
  }
  return 0;
}
