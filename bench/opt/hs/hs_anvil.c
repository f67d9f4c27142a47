/* Our runner of the Hock–Schittkowski set through the public C interface:
   QXOptSolverExecute with "QXOpt/Techniques" = "[Powell]", "[NLS]" (n <= 5) and, with the
   analytic gradients, "[NCG]" and the default policy on set B; "[QP]" and, for the convex problems, "[PQP]" on
   set Q (constraints and their Jacobians passed, linearity hinted), run only when set Q
   problems are named; "[SQP]", "[SQ2P]", "[FD]", "[MoM]" and the default policy on the set N
   problems named. It counts the points passed to the evaluate callback per response
   kind (values of the objective and constraints together, gradients). One line per
   problem and method:
     runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms  status
   hs_anvil [repetitions] [problem...] */
#include "HSProblems.h"

#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"

#include <stdio.h>

/* Set Q: each row the objective, the constraints, the gradient, the Jacobian row by row. */
static short evaluate_q(double* points, double* responses, short* requested, void* userData, short* returned,
                        unsigned count, unsigned width, unsigned responseCount) {
  HSCounter* c = (HSCounter*)userData;
  const HSProblem* p = c->p;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  double values[1 + HS_MAX_CONSTRAINTS + HS_MAX_DIM + HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  for (unsigned k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    int wantValues = 0, wantGradients = 0;
    for (unsigned j = 0; j < responseCount; ++j) {
      if (j <= m)
        wantValues |= q[j];
      else
        wantGradients |= q[j];
    }
    if (wantValues) {
      values[0] = p->f(p->n, x);
      p->c(p->n, x, values + 1);
      ++c->values;
    }
    if (wantGradients) {
      p->g(p->n, x, values + 1 + m);
      p->jacobian(p->n, x, values + 1 + m + n);
      ++c->gradients;
    }
    for (unsigned j = 0; j < responseCount && j < 1 + m + n + m * n; ++j)
      if (q[j]) r[j] = values[j], done[j] = 1;
  }
  return 1;
}

static void run_q(const HSProblem* p, const char* method, double* f, double* violation, HSCounter* counter, double* ms,
                  int* status, char* message, size_t messageSize) {
  const int n = p->n, m = p->m;
  static int rows[HS_MAX_DIM], columns[HS_MAX_DIM], crows[HS_MAX_CONSTRAINTS * HS_MAX_DIM],
      ccolumns[HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  unsigned hintResponses[1 + HS_MAX_CONSTRAINTS];
  const char* hintNames[1 + HS_MAX_CONSTRAINTS];
  const char* hintValues[1 + HS_MAX_CONSTRAINTS];
  double x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS];
  char techniques[16];
  HSLayout layout;
  hs_layout(p, &layout);
  /* Set N runs (SQP, FD, MoM and the default policy): no linearity hints. */
  const int sqp = strcmp(method, "QP") != 0 && strcmp(method, "PQP") != 0;
  const int policy = strcmp(method, "default") == 0;
  p->start(n, x0);
  for (int i = 0; i < n; ++i) /* HS65 starts outside its box: projected */
    x0[i] = x0[i] < layout.boxes[i][0] ? layout.boxes[i][0] : x0[i] > layout.boxes[i][1] ? layout.boxes[i][1] : x0[i];
  p->constraintBounds(m, cl, cu);
  for (int i = 0; i < n; ++i) rows[i] = 0, columns[i] = i;
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < n; ++k) crows[i * n + k] = i, ccolumns[i * n + k] = k;
  for (int i = 0; i <= m; ++i) {
    hintResponses[i] = (unsigned)i;
    hintNames[i] = "@QXOpt/LinearityType";
    hintValues[i] = i == 0 ? (p->quadratic ? "Quadratic" : "Linear") : "Linear";
  }
  hs_counter_reset(counter, p, -INFINITY);
  *f = NAN;
  *violation = NAN;
  *status = -1;
  message[0] = 0;
  const double t0 = hs_now_ms();
  QXOptSolverImpl* s = QXOptSolverNew(counter);
  snprintf(techniques, sizeof techniques, "[%s]", method);
  if (!policy) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques);
  /* Set N: no linearity hints; the constraints tolerance that ends within 1e-6 of the
     optimum (the front end's 1e-5 ends as far away); a run is cut after 30 s. */
  if (sqp) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/ConstraintsTolerance", "1e-8");
  if (sqp) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/TimeLimit", "30");
  QXOptSolverSetVariables(s, (unsigned)n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, evaluate_q, 1, (unsigned)m, cl, cu, sqp ? 0 : (unsigned)m + 1, hintResponses, hintNames,
                          hintValues, 1, (unsigned)n, rows, columns, 1, (unsigned)(m * n), crows, ccolumns, NULL, NULL);
  const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
  QXOptSolverExecute(s, QXOptModeOptimization, &none);
  *ms = hs_now_ms() - t0;
  QXOptSolverGetStatus(s, status);
  size_t size = messageSize;
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
  /* The converged design (status 0), else the first; a run may keep several. */
  enum { kDesigns = 64 };
  static double xs[kDesigns * HS_MAX_DIM], fs[kDesigns];
  static int statuses[kDesigns];
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * n, fSize = kDesigns;
  if (QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL, NULL) &&
      count >= 1 && count <= kDesigns) {
    int k = 0;
    while (k < count && statuses[k] != 0) ++k;
    if (k == count) k = 0;
    *f = p->f(n, xs + (size_t)k * n);
    *violation = hs_violation(p, xs + (size_t)k * n);
  }
  QXOptSolverFree(s);
}

/* One run; fills f, the counts, the time and the status with the last message. */
static void run_once(const HSProblem* p, const char* method, double* f, HSCounter* counter, double* ms, int* status,
                     char* message, size_t messageSize) {
  const int n = p->n;
  const int policy = strcmp(method, "default") == 0;
  const int gradients = method[1] == 'C' || policy; /* "NCG", and the default policy */
  double x0[HS_MAX_DIM];
  HSLayout layout;
  char techniques[16];
  hs_layout(p, &layout);
  p->start(n, x0);
  hs_counter_reset(counter, p, -INFINITY);
  *f = NAN;
  *status = -1;
  message[0] = 0;
  const double t0 = hs_now_ms();
  QXOptSolverImpl* s = QXOptSolverNew(counter);
  snprintf(techniques, sizeof techniques, "[%s]", method);
  if (!policy) QXOptionsManagerSetOption(QXOptSolverGetOptionsManager(s), "QXOpt/Techniques", techniques);
  QXOptSolverSetVariables(s, (unsigned)n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL);
  QXOptSolverSetResponses(s, hs_evaluate_objective, 1, 0, NULL, NULL, 0, NULL, NULL, NULL, (short)gradients,
                          gradients ? (unsigned)n : 0, gradients ? layout.rows : NULL,
                          gradients ? layout.columns : NULL, 0, 0, NULL, NULL, NULL, NULL);
  const QXOptSampleRecord none = {NULL, NULL, NULL, NULL, NULL, 0};
  QXOptSolverExecute(s, QXOptModeOptimization, &none);
  *ms = hs_now_ms() - t0;
  QXOptSolverGetStatus(s, status);
  size_t size = messageSize;
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
  int count = 1, xSize = n, fSize = 1;
  double x[HS_MAX_DIM], fv = NAN;
  if (QXOptSolverGetResults(s, &count, NULL, NULL, x, &xSize, &fv, &fSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                            NULL, NULL, NULL) &&
      count >= 1)
    *f = p->f(n, x);
  QXOptSolverFree(s);
}

/* The runs of one constrained problem by one method and their line: solved also asks for a
   maximal violation of at most 1e-6. */
static void print_constrained_row(const HSProblem* p, const char* method, int reps) {
  const int runs = reps < 64 ? reps : 64;
  double times[64], f = NAN, violation = NAN, ms = 0;
  int status = -1;
  char message[512];
  HSCounter c;
  for (int k = 0; k < runs; ++k) {
    run_q(p, method, &f, &violation, &c, &ms, &status, message, sizeof message);
    times[k] = ms;
  }
  for (char* t = message; *t; ++t)
    if (*t == '\t' || *t == '\n') *t = ' ';
  printf("ours-C\t%s\t%s\t%d\t%d\t%.12g\t%ld\t%ld\t%.4f\tstatus %d %s\n", method, p->name, p->n,
         status == 0 && hs_solved(p, f) && violation <= 1e-6, f, c.values, c.gradients, hs_median(times, runs), status,
         message);
}

int main(int argc, char** argv) {
  const int reps = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
  const char* methods[] = {"Powell", "NLS", "NCG", "default"};
  for (int m = 0; m < 4; ++m) {
    for (int i = 0; i < hs_set_b_count; ++i) {
      const HSProblem* p = &hs_set_b[i];
      if (!hs_wanted(p, argc, argv) || (m == 1 && p->n > 5)) continue;
      const int runs = reps < 64 ? reps : 64;
      double times[64], f = NAN, ms = 0;
      int status = -1;
      char message[512];
      HSCounter c;
      for (int k = 0; k < runs; ++k) {
        run_once(p, methods[m], &f, &c, &ms, &status, message, sizeof message);
        times[k] = ms;
      }
      for (char* t = message; *t; ++t)
        if (*t == '\t' || *t == '\n') *t = ' ';
      printf("ours-C\t%s\t%s\t%d\t%d\t%.12g\t%ld\t%ld\t%.4f\tstatus %d %s\n", methods[m], p->name, p->n,
             status == 0 && hs_solved(p, f), f, c.values, c.gradients, hs_median(times, runs), status, message);
    }
  }
  const char* qMethods[] = {"QP", "PQP"};
  for (int m = 0; m < 2; ++m)
    for (int i = 0; i < hs_set_q_count; ++i)
      if (argc > 2 && hs_wanted(&hs_set_q[i], argc, argv) && (m == 0 || hs_set_q[i].convex))
        print_constrained_row(&hs_set_q[i], qMethods[m], reps);
  const char* nMethods[] = {"SQP", "SQ2P", "FD", "MoM", "default"};
  for (int m = 0; m < 5; ++m)
    for (int i = 0; i < hs_set_n_count; ++i)
      if (argc > 2 && hs_wanted(&hs_set_n[i], argc, argv)) print_constrained_row(&hs_set_n[i], nMethods[m], reps);
  return 0;
}
