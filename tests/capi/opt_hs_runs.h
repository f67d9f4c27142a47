/* The constrained Hock-Schittkowski runs of the plain-C optimizer tests: the problems of the
   benchmark's header evaluated through one callback, a solver built from a problem's start
   with given techniques (NULL: the default policy), and a run checked against the known
   optimum. */
#ifndef ANVIL_TESTS_CAPI_OPT_HS_RUNS_H
#define ANVIL_TESTS_CAPI_OPT_HS_RUNS_H

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "../../bench/opt/hs/HSProblems.h"
#include "anvil/QXCore.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "check.h"
#include "opt_support.h"

static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

/* What the callbacks see: the problem, and optionally a record of every point sent to
   evaluate, whether a log line held a text, and the objective's weight and constant. */
typedef struct Caller {
  const HSProblem* p;
  double* points; /* capacity values, or NULL */
  size_t capacity, used;
  const char* wanted;
  int seen;
  unsigned long evaluations; /* points sent to evaluate */
  const double* affine;      /* NULL, or {W, C}: the objective is W f + C, its gradient W times f's */
} Caller;

/* NULL, or called for every point sent to evaluate with what evaluate was asked there. */
static void (*hs_observe)(const double* x, const short* requested, unsigned responseCount);

/* Each row: the objective, the constraints, the objective gradient, the Jacobian row by
   row (every slot computed, written where it is asked for). */
static short evaluate(double* points, double* responses, short* requested, void* userData, short* returned,
                      unsigned count, unsigned width, unsigned responseCount) {
  Caller* caller = (Caller*)userData;
  const HSProblem* p = caller->p;
  const unsigned n = (unsigned)p->n, m = (unsigned)p->m;
  double values[1 + HS_MAX_CONSTRAINTS + HS_MAX_DIM + HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  unsigned k, j;
  caller->evaluations += count;
  for (k = 0; k < count; ++k) {
    const double* x = points + (size_t)k * width;
    double* r = responses + (size_t)k * responseCount;
    const short* q = requested + (size_t)k * responseCount;
    short* done = returned + (size_t)k * responseCount;
    for (j = 0; caller->points && j < n; ++j)
      if (caller->used < caller->capacity) caller->points[caller->used++] = x[j];
    if (hs_observe) hs_observe(x, q, responseCount);
    values[0] = p->f(p->n, x);
    if (m > 0) p->c(p->n, x, values + 1);
    p->g(p->n, x, values + 1 + m);
    if (caller->affine) {
      values[0] = caller->affine[0] * values[0] + caller->affine[1];
      for (j = 0; j < n; ++j) values[1 + m + j] *= caller->affine[0];
    }
    if (m > 0) p->jacobian(p->n, x, values + 1 + m + n);
    for (j = 0; j < responseCount && j < 1 + m + n + m * n; ++j)
      if (q[j]) {
        r[j] = values[j];
        done[j] = 1;
      }
  }
  return 1;
}

static short log_callback(int level, const char* text, void* userData) {
  Caller* caller = (Caller*)userData;
  (void)level;
  if (caller->wanted && strstr(text, caller->wanted)) caller->seen = 1;
  return 1;
}

/* Hints of the responses (0: the objective, 1 ... m: the constraints), as
   QXOptSolverSetResponses takes them. */
typedef struct HSHints {
  unsigned count;
  const unsigned* responses;
  const char* const* names;
  const char* const* values;
} HSHints;

/* A solver of the problem from its start with the techniques; gradients analytic or
   numerical ("QXOpt/DiffType" = "Numerical"); an option name and value may follow, an
   evaluation budget ("QXOpt/MaximumIterations", NULL for none) and the responses' hints
   (NULL for none). */
static QXOptSolverImpl* make_solver_hinted(Caller* caller, const char* techniques, int analytic, const char* option,
                                           const char* value, const char* evaluations, const HSHints* hints) {
  const HSProblem* p = caller->p;
  static int rows[HS_MAX_DIM], columns[HS_MAX_DIM], crows[HS_MAX_CONSTRAINTS * HS_MAX_DIM],
      ccolumns[HS_MAX_CONSTRAINTS * HS_MAX_DIM];
  double x0[HS_MAX_DIM], cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS];
  HSLayout layout;
  int i, k;
  QXOptSolverImpl* s = QXOptSolverNew(caller);
  QXOptionsManagerImpl* o = QXOptSolverGetOptionsManager(s);
  hs_layout(p, &layout);
  p->start(p->n, x0);
  for (i = 0; i < p->n; ++i) /* a documented start outside the box (HS65) is projected */
    x0[i] = x0[i] < layout.boxes[i][0] ? layout.boxes[i][0] : x0[i] > layout.boxes[i][1] ? layout.boxes[i][1] : x0[i];
  if (p->m > 0) p->constraintBounds(p->m, cl, cu);
  for (i = 0; i < p->n; ++i) rows[i] = 0, columns[i] = i;
  for (i = 0; i < p->m; ++i)
    for (k = 0; k < p->n; ++k) crows[i * p->n + k] = i, ccolumns[i * p->n + k] = k;
  if (techniques) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/Techniques", techniques), 1);
  if (!analytic) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/DiffType", "Numerical"), 1);
  /* The front end's constraints tolerance (1e-5 relative) lets a run end as far from the
     optimum; the checks below ask for 1e-6. */
  CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/ConstraintsTolerance", "1e-8"), 1);
  if (option) CHECK_EQ_INT(QXOptionsManagerSetOption(o, option, value), 1);
  if (evaluations) CHECK_EQ_INT(QXOptionsManagerSetOption(o, "QXOpt/MaximumIterations", evaluations), 1);
  if (caller->wanted) CHECK_EQ_INT(QXOptSolverSetCallbacks(s, log_callback, NULL), 1);
  CHECK_EQ_INT(
      QXOptSolverSetVariables(s, (unsigned)p->n, x0, NULL, layout.bounds, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverSetResponses(s, evaluate, 1, (unsigned)p->m, cl, cu, hints ? hints->count : 0,
                                       hints ? hints->responses : NULL, hints ? hints->names : NULL,
                                       hints ? hints->values : NULL, analytic ? 1 : 0, analytic ? (unsigned)p->n : 0,
                                       analytic ? rows : NULL, analytic ? columns : NULL, analytic && p->m > 0 ? 1 : 0,
                                       analytic ? (unsigned)(p->m * p->n) : 0, analytic ? crows : NULL,
                                       analytic ? ccolumns : NULL, NULL, NULL),
               1);
  return s;
}

static inline QXOptSolverImpl* make_solver_within(Caller* caller, const char* techniques, int analytic,
                                                  const char* option, const char* value, const char* evaluations) {
  return make_solver_hinted(caller, techniques, analytic, option, value, evaluations, NULL);
}

static inline QXOptSolverImpl* make_solver_with(Caller* caller, const char* techniques, int analytic,
                                                const char* option, const char* value) {
  return make_solver_within(caller, techniques, analytic, option, value, NULL);
}

/* The converged result design (status 0; the run may keep others beside it). */
static int first_result(QXOptSolverImpl* s, int n, double* x, double* f) {
  enum { kDesigns = 256 };
  static double xs[kDesigns * HS_MAX_DIM], fs[kDesigns];
  static int statuses[kDesigns];
  int count = kDesigns, sSize = kDesigns, xSize = kDesigns * n, fSize = kDesigns, i, k;
  if (!QXOptSolverGetResults(s, &count, statuses, &sSize, xs, &xSize, fs, &fSize, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL) ||
      count < 1 || count > kDesigns)
    return 0;
  for (k = 0; k < count; ++k)
    if (statuses[k] == 0) {
      for (i = 0; i < n; ++i) x[i] = xs[k * n + i];
      *f = fs[k];
      return 1;
    }
  return 0;
}

static void last_error(QXOptSolverImpl* s, char* message, size_t size) {
  if (!QXOptSolverGetLastError(s, message, &size)) message[0] = 0;
}

/* The points the last solve_and_check_with sent to evaluate, and its status. */
static unsigned long hs_last_evaluations;
static int hs_last_status;

/* One run, under an evaluation budget (NULL for none): status, value and violation;
   failures print the problem's line. */
static int solve_and_check_within(const char* techniques, const HSProblem* p, int analytic, const char* option,
                                  const char* value, const char* evaluations, double* x, double tolerance) {
  double f = NAN;
  const double scale = fabs(p->optimum) > 1 ? fabs(p->optimum) : 1;
  int found, ok, status;
  Caller caller = {p, NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver_within(&caller, techniques, analytic, option, value, evaluations);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 1);
  hs_last_evaluations = caller.evaluations;
  status = status_of(s);
  hs_last_status = status;
  found = first_result(s, p->n, x, &f);
  ok = found && status == 0 && fabs(f - p->optimum) <= tolerance * scale && hs_violation(p, x) <= 1e-6;
  if (!ok) {
    char message[512];
    last_error(s, message, sizeof message);
    fprintf(stderr, "  %s on %s (%s%s%s%s%s): status %d, f = %.12g (f* = %.12g), violation %g, %lu evaluations, %s\n",
            techniques ? techniques : "default", p->name, analytic ? "analytic" : "numerical", option ? ", " : "",
            option ? option : "", evaluations ? ", at most " : "", evaluations ? evaluations : "", status, f,
            p->optimum, found ? hs_violation(p, x) : NAN, hs_last_evaluations, message);
  }
  QXOptSolverFree(s);
  return ok;
}

static inline int solve_and_check_with(const char* techniques, const HSProblem* p, int analytic, const char* option,
                                       const char* value, double* x, double tolerance) {
  return solve_and_check_within(techniques, p, analytic, option, value, NULL, x, tolerance);
}

/* The problem of set N, set Q or set C of that name. */
static inline const HSProblem* problem_named(const char* name) {
  int i;
  for (i = 0; i < hs_set_n_count; ++i)
    if (strcmp(hs_set_n[i].name, name) == 0) return &hs_set_n[i];
  for (i = 0; i < hs_set_q_count; ++i)
    if (strcmp(hs_set_q[i].name, name) == 0) return &hs_set_q[i];
  for (i = 0; i < hs_set_c_count; ++i)
    if (strcmp(hs_set_c[i].name, name) == 0) return &hs_set_c[i];
  return NULL;
}

/* A problem that a row of the technique x problem table does not reach with a plain run:
   HS_UNREACHED, run under an evaluation budget ("QXOpt/MaximumIterations": evaluations
   of each response; HS_DEFAULT_BUDGET unless the note gives one), must end with a status
   that is not 0 (a run that misses does not claim convergence), whether it stops by itself
   or at the budget; HS_LOCAL_MINIMUM must end with status 0 at another local minimum, of
   value optimum; HS_WITH_OPTION must reach the optimum once the option is set. A budget,
   unlike a time limit, stops a run at the same point on any machine. */
enum { HS_UNREACHED, HS_LOCAL_MINIMUM, HS_WITH_OPTION, HS_MAX_NOTES = 32 };
typedef struct HSNote {
  const char* name;
  int kind;
  const char* option;
  const char* value;
  double optimum;
  const char* evaluations;
} HSNote;
/* Above the evaluations after which the unreached runs that keep it stop by themselves (1145
   at most, feasible directions on HS43 with differenced gradients), far below those of the
   runs it cuts short, which would take minutes. */
#define HS_DEFAULT_BUDGET "2000"
#define HS_NOT_REACHED(name) \
  { name, HS_UNREACHED, NULL, NULL, 0, NULL }
#define HS_NOT_REACHED_WITHIN(name, evaluations) \
  { name, HS_UNREACHED, NULL, NULL, 0, evaluations }
#define HS_END_OF_NOTES \
  { NULL, HS_UNREACHED, NULL, NULL, 0, NULL }

/* One row of the table over problems from .. to - 1 of a set, with analytic or numerical
   gradients: every problem is run; a run reaches its problem with status 0, f within
   1e-6 · max(1, |f*|) and a violation of at most 1e-6, unless a note (a list ended by a
   NULL name) says otherwise. Every run that misses is printed with it. */
static inline void check_rows(const HSProblem* set, int count, const char* techniques, const HSNote* notes, int from,
                              int to, int analytic) {
  int i;
  for (i = from; i < to && i < count; ++i) {
    HSProblem p = set[i];
    double x[HS_MAX_DIM];
    const HSNote* note = NULL;
    const char *option = NULL, *value = NULL, *evaluations = NULL;
    int k, reached;
    for (k = 0; notes && notes[k].name; ++k)
      if (strcmp(notes[k].name, p.name) == 0) note = &notes[k];
    if (note && note->kind == HS_WITH_OPTION) option = note->option, value = note->value;
    if (note && note->kind == HS_UNREACHED) evaluations = note->evaluations ? note->evaluations : HS_DEFAULT_BUDGET;
    if (note && note->kind == HS_LOCAL_MINIMUM) p.optimum = note->optimum;
    reached = solve_and_check_within(techniques, &p, analytic, option, value, evaluations, x, 1e-6);
    if (note && note->kind == HS_UNREACHED) {
      if (reached)
        fprintf(stderr, "  %s now reaches %s (%s)\n", techniques ? techniques : "default", p.name,
                analytic ? "analytic" : "numerical");
      else
        CHECK(hs_last_status != 0);
    } else {
      CHECK(reached);
    }
  }
}

/* The row over set N in which the problems named (a NULL-ended list) are not reached. */
static inline void check_set_n_rows_with(const char* techniques, const char* const* unreached, int from, int to,
                                         int analytic) {
  HSNote notes[HS_MAX_NOTES + 1];
  int k;
  for (k = 0; unreached && unreached[k] && k < HS_MAX_NOTES; ++k) {
    const HSNote note = HS_NOT_REACHED(unreached[k]);
    notes[k] = note;
  }
  notes[k].name = NULL;
  check_rows(hs_set_n, hs_set_n_count, techniques, notes, from, to, analytic);
}

static inline void check_set_n_rows(const char* techniques, const char* const* unreached, int from, int to) {
  check_set_n_rows_with(techniques, unreached, from, to, 1);
}

/* HS118 (set Q) has a nearly linear objective (curvatures of 1e-4 beside slopes near 2)
   whose value is about 665, so the relative gradient tolerance (1e-5 of |f|) lets a run end
   short of f* = 664.82045: SQP at 665.309, SQ2P and the default at 664.847, MoM at 665.117,
   each with status 0 inside that tolerance. With "QXOpt/GradientTolerance" 1e-9 they reach
   f*. */
#define HS118_TIGHT_TOLERANCE \
  { "HS118", HS_WITH_OPTION, "QXOpt/GradientTolerance", "1e-9", 0, NULL }

/* An unconstrained problem is not what a technique for constrained problems takes: status 6
   with the front end's text. */
static inline void check_unconstrained_is_refused(const char* techniques) {
  char message[512];
  Caller caller = {&hs_set_b[0], NULL, 0, 0, NULL, 0, 0, NULL};
  QXOptSolverImpl* s = make_solver_with(&caller, techniques, 1, NULL, NULL);
  CHECK_EQ_INT(QXOptSolverExecute(s, QXOptModeOptimization, &no_designs), 0);
  CHECK_EQ_INT(status_of(s), 6);
  last_error(s, message, sizeof message);
  CHECK(strstr(message, "is available only for constrained problems") != NULL);
  QXOptSolverFree(s);
}

/* The whole row. */
static inline void check_set_n_row(const char* techniques, const char* const* unreached) {
  check_set_n_rows(techniques, unreached, 0, hs_set_n_count);
}

#endif
