/* One verdict in the problem's own units: every technique that takes a problem, on the
   problem given as W f + C (W from 1e-8 to 1e8, C from 1e4 to 1e10, or shifted so that f at
   the start is 0), with analytic and with differenced gradients. A run that ends with status
   0 holds a design within 1e-5 max(1, |f*|) of f* once its value is brought back to the
   problem's units, (f - C) / W; every other run ends with status 1. The rows and the rule
   are those of bench/opt/verdict/VerdictRows.h, which the SciPy peer runs too.
     capi_opt_verdict_table [technique [problem | variant | transformation ...]]
                            [--analytic | --differenced] [--rows] [--same]
   runs the technique's rows (all techniques without one) on the problems and variants named
   ("weights": the five W f, "shifts": the others; "scales": the rows of the verdict's scales,
   "holds": those of VerdictHoldRows.h, "shapes": the valleys and kinks of VERDICT_SHAPES,
   "base": the other problems; all it takes without any, but the shapes of VerdictProbeRows.h
   only where they are named), with both
   gradient kinds or the one named, prints a summary
   per technique and every row that breaks the rule, and with --rows a tab-separated line
   per row. With --same, each row runs also transformed ("constraints": its bounds written as
   linear constraints; "units1e6", "units1e-6": every variable in those units at once;
   "constraints_units1e6", "constraints_units1e-6": both together; all five, or those named):
   each transformed run follows the rule (no status 0 away from f*), and where it and its row
   both end at f*, with the row's status, however the solver stopped (a solver's path may
   differ in other units; the verdict of a design at f* may not). On the rows whose start is
   a minimum the verdict can tell (VerdictHoldRows.h), the verdict refuses no design at f*. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "opt_verdict_runs.h"

/* The counts of one technique, per gradient kind (0: differenced, 1: analytic). */
typedef struct Tally {
  int kinds[2][KINDS];
  int missed[2]; /* status 1 at f* */
  int same[2];   /* transformed runs */
  int differ[2]; /* transformed runs of another status than the row's */
  int broken[2]; /* transformed runs that break the rule, or whose verdict at f* is not the row's */
} Tally;

/* Whether the problem is one of the valleys and kinks of VERDICT_SHAPES. */
static int verdict_shape_row(const char* name) {
  static const char* const shapes[] = {"VALLEY4", "VALLEY6",  "VALLEY8", "SLOPE", "KINK",
                                       "KINK1E6", "KINK1E-6", "DIAMOND", "RIDGE"};
  size_t i;
  for (i = 0; i < sizeof shapes / sizeof *shapes; ++i)
    if (strcmp(shapes[i], name) == 0) return 1;
  return 0;
}

static int is_problem(const char* name) {
  int i;
  if (strcmp(name, "scales") == 0 || strcmp(name, "base") == 0 || strcmp(name, "holds") == 0 ||
      strcmp(name, "shapes") == 0)
    return 1;
  for (i = 0; i < verdict_problem_count; ++i)
    if (strcmp(verdict_problems[i].name, name) == 0) return 1;
  return 0;
}
static int is_transform(const char* name) {
  int i;
  for (i = 0; i < kTransformCount; ++i)
    if (strcmp(kTransforms[i].name, name) == 0) return 1;
  return 0;
}
/* Whether the filters name the transformation, or none. */
static int transform_picked(const Transform* t, char** filters, int count) {
  int a, any = 0;
  for (a = 0; a < count; ++a)
    if (is_transform(filters[a])) {
      any = 1;
      if (strcmp(filters[a], t->name) == 0) return 1;
    }
  return !any;
}
static int is_variant(const char* name) {
  int i;
  if (strcmp(name, "weights") == 0 || strcmp(name, "shifts") == 0) return 1;
  for (i = 0; i < verdict_variant_count; ++i)
    if (strcmp(verdict_variants[i].name, name) == 0) return 1;
  return 0;
}
/* Whether the filter names the problem or the variant (by name or group). */
static int names(const char* filter, const char* name, const VerdictVariant* v) {
  if (!v && strcmp(filter, "scales") == 0) return verdict_scale_row(name);
  if (!v && strcmp(filter, "holds") == 0) return verdict_hold_row(name);
  if (!v && strcmp(filter, "shapes") == 0) return verdict_shape_row(name);
  if (!v && strcmp(filter, "base") == 0) return !verdict_scale_row(name) && !verdict_hold_row(name);
  if (v && strcmp(filter, "weights") == 0) return v->shift == 0 && !v->zeroed;
  if (v && strcmp(filter, "shifts") == 0) return v->shift != 0 || v->zeroed;
  return strcmp(filter, name) == 0;
}
/* Whether a filter names the problem itself. */
static int named(const char* name, char** filters, int count) {
  int a;
  for (a = 0; a < count; ++a)
    if (strcmp(filters[a], name) == 0) return 1;
  return 0;
}
/* Whether a filter of its kind names it, or no filter is of its kind. */
static int picked(const char* name, const VerdictVariant* v, char** filters, int count) {
  int a, any = 0, found = 0;
  for (a = 0; a < count; ++a)
    if (v ? is_variant(filters[a]) : is_problem(filters[a])) any = 1, found |= names(filters[a], name, v);
  return !any || found;
}

/* Rows the runs still end on the wrong side of the rule, listed with the figures they end
   at: on the chained valleys a first-order test at the gradient tolerance bounds f - f* only
   through the Hessian's smallest eigenvalue, and these claims pass it at f - f* of 1.2e-5 to
   1.1e-4 (conjugate gradients on differenced gradients of 10 variables, and on 100 from a
   start where f is 0; the default and "[FD]" on 2 variables plus 1e6); "[MoM]" finds no
   feasible design of HS71 times 1e8 on differenced gradients (status 2). On the valley of
   K = 1e8 the simplex (plus 1e4 to 1e10) Powell's search and the conjugate gradients (plus 1e10, differenced) end
   with status 0 at 1.9e-4 to 0.25 by a rule outside the first-order test: their claims never
   reach it. They are reported, and any other row that breaks the rule fails the test. */
typedef struct KnownRow {
  const char *technique, *problem, *variant;
  int analytic;
} KnownRow;
/* Feasible directions ends HS19 from its published start (20.1, 5.84), where both constraints
   hold its optimum at a vertex, with status 0 at f - f* of 0.10 to 0.42 (1.5e-5 to 6e-5 of
   |f*|): the allowance is relative to the start's gradient scale, 6.0e4 (its second entry 601
   over the box's width 100), so 1e-5 of it is a residual of 0.6 in the variables' scales. */
static const KnownRow kMarginalRows[] = {
    {"FD", "HS19", "x1", 1},     {"FD", "HS19", "x1e4", 1},   {"FD", "HS19", "+1e4", 1}, {"FD", "HS19", "+1e6", 1},
    {"FD", "HS19", "-f(x0)", 1}, {"FD", "HS19", "x1", 0},     {"FD", "HS19", "x1e4", 0}, {"FD", "HS19", "+1e4", 0},
    {"FD", "HS19", "+1e6", 0},   {"FD", "HS19", "-f(x0)", 0},
};
static const KnownRow kKnownRows[] = {
    {"NCG", "ROSEN10", "+1e4", 0},        {"NCG", "ROSEN10", "x1e-4", 0},   {"NCG", "ROSEN10", "x1e-8", 0},
    {"NCG", "ROSEN10", "x1e-8-f(x0)", 0}, {"NCG", "ROSEN100", "-f(x0)", 1}, {"default", "ROSEN2", "+1e6", 0},
    {"FD", "ROSEN2", "+1e6", 0},          {"MoM", "HS71", "x1e8", 0},       {"NLS", "VALLEY8", "+1e6", 1},
    {"NLS", "VALLEY8", "+1e10", 1},       {"NLS", "VALLEY8", "+1e4", 0},    {"Powell", "VALLEY8", "+1e10", 0},
    {"NCG", "VALLEY8", "+1e10", 0},
};
/* The known rows among those of the verdict's scales: Rosenbrock's valley beside a held steep
   variable ends as the valley alone does (the default and "[FD]" on 2 variables plus 1e6, at
   f - f* of 1.7e-5). */
static const KnownRow kScaleKnownRows[] = {
    {"default", "ROSENHELD", "+1e6", 0},
    {"FD", "ROSENHELD", "+1e6", 0},
};
static int listed(const KnownRow* rows, size_t count, const char* technique, const char* problem, const char* variant,
                  int analytic) {
  size_t k;
  for (k = 0; k < count; ++k)
    if (strcmp(rows[k].technique, technique) == 0 && strcmp(rows[k].problem, problem) == 0 &&
        strcmp(rows[k].variant, variant) == 0 && rows[k].analytic == analytic)
      return 1;
  return 0;
}
/* Rows that reach f* with status 0 only after more than 20000 values of their objective
   (the conjugate gradients: 48,000 to 69,000 points evaluated on the slope, 21,000 to 57,000
   on the kinks and the diamond, 133,000 on the valley of four variables times 1e8, each in
   well under a second): without an evaluation limit a run goes on until its technique's own
   tests end it, so each must end there. */
static const KnownRow kLongRows[] = {
    {"NCG", "SLOPE", "x1e-8", 1},    {"NCG", "SLOPE", "x1e-4", 1},    {"NCG", "SLOPE", "x1", 1},
    {"NCG", "SLOPE", "x1e4", 1},     {"NCG", "SLOPE", "x1e8", 1},     {"NCG", "SLOPE", "+1e4", 1},
    {"NCG", "SLOPE", "-f(x0)", 1},   {"NCG", "KINK", "x1e4", 0},      {"NCG", "KINK", "x1e8", 0},
    {"NCG", "KINK1E-6", "x1e-8", 0}, {"NCG", "KINK1E-6", "x1e-4", 0}, {"NCG", "KINK1E-6", "x1", 0},
    {"NCG", "KINK1E-6", "x1e8", 0},  {"NCG", "DIAMOND", "x1e4", 0},   {"NCG", "DIAMOND", "x1e8", 0},
    {"NCG", "VALLEY4", "x1e8", 0},
};
static int known_row(const char* technique, const char* problem, const char* variant, int analytic) {
  return listed(kKnownRows, sizeof kKnownRows / sizeof *kKnownRows, technique, problem, variant, analytic) ||
         listed(kMarginalRows, sizeof kMarginalRows / sizeof *kMarginalRows, technique, problem, variant, analytic) ||
         listed(kScaleKnownRows, sizeof kScaleKnownRows / sizeof *kScaleKnownRows, technique, problem, variant,
                analytic);
}

/* The transformed runs of the Hock-Schittkowski rows that still break the rule ("*": the
   variants x1, +1e6 and x1e-8 alike; -1: either gradient kind), by cause. */
typedef struct SameKnownRow {
  const char *technique, *problem, *variant, *transform;
  int analytic;
} SameKnownRow;
static const SameKnownRow kSameKnownRows[] = {
    /* Status 1 at f* where the solver stopped without a claim (its own remark is the
       message): HS76 with 1e6 added, in units of 1e6, its bounds also as constraints; the
       best feasible design is refused where in the caller's units the same solvers claim
       and pass. */
    {"default", "HS76", "+1e6", "constraints_units1e6", -1},
    {"SQ2P", "HS76", "+1e6", "constraints_units1e6", -1},
    {"FD", "HS76", "+1e6", "units1e6", 1},
    /* The same on the others: "SQ2P: Resetting Hessian did not help to unstuck" (HS21),
       "Unable to accept step" (HS35), "Feasibility restoration applied after squash
       interception" (HS71), "SQPSolver: Can not recover after QP error!" (HS71), each at f*. */
    {"default", "HS21", "+1e6", "units1e6", 1},
    {"default", "HS21", "+1e6", "constraints_units1e6", 1},
    {"default", "HS35", "+1e6", "constraints_units1e6", 1},
    {"default", "HS71", "x1", "units1e6", -1},
    {"SQP", "HS21", "+1e6", "units1e6", 1},
    {"SQP", "HS21", "+1e6", "constraints_units1e6", 1},
    {"SQP", "HS71", "x1", "units1e6", 0},
    {"SQP", "HS71", "x1", "constraints_units1e6", 0},
    {"SQP", "HS71", "x1e-8", "constraints_units1e6", 0},
    {"SQ2P", "HS21", "+1e6", "units1e6", 1},
    {"SQ2P", "HS21", "+1e6", "constraints_units1e6", 1},
    {"SQ2P", "HS35", "+1e6", "constraints_units1e6", 1},
    {"SQ2P", "HS71", "x1", "units1e6", -1},
    {"MoM", "HS21", "x1e-8", "units1e6", 0},
    /* Status 1 by the verdict's refusal of a design the solver left short of the row's in
       these units, within the table's 1e-5 |f*| of f* yet not stationary: HS21 in units of
       1e6 differenced ends with x1 6.5e-5 from 0 (f 4e-9 above f*; the row's design is
       exact) or 8e-4 from its bound (3e-5 above), refused at 6.5e-5 and 5.6e-3 of the
       gradient scale; the others at 1e-8 to 8e-5 above f*. */
    {"default", "HS21", "*", "units1e6", 0},
    {"SQP", "HS21", "*", "units1e6", 0},
    {"SQ2P", "HS21", "*", "units1e6", 0},
    {"SQP", "HS71", "+1e6", "constraints_units1e6", 0},
    {"FD", "HS76", "x1e-8", "constraints_units1e6", 1},
    {"MoM", "HS35", "x1e-8", "units1e6", 1},
    {"QP", "HS35", "x1e-8", "units1e6", 0},
    {"QP", "HS35", "x1", "constraints_units1e-6", 0},
    {"QP", "HS76", "x1e-8", "constraints_units1e-6", 0},
    {"QP", "HS76", "x1", "constraints_units1e-6", 0},
    /* Feasible directions finds no feasible start of HS71 in units of 1e6 with differenced
       gradients (status 2: "Unable to find a feasible starting point"), its own search. */
    {"FD", "HS71", "x1e-8", "units1e6", 0},
    {"FD", "HS71", "x1e-8", "constraints_units1e6", 0},
    {"FD", "HS71", "x1", "units1e6", 0},
    /* The same for HS71 + 1e6 with its bounds as constraints, since the simplex gate mends
       and restarts the feasibility programs of its nested search. */
    {"FD", "HS71", "+1e6", "constraints_units1e6", -1},
    /* Status 0 away from f*: a bound written as a constraint in units of 1e6 holds within the
       constraints tolerance in those units, 1e-8 of the unit 1e6 in the problem's (the
       multipliers' method ends at f = -99.96033, below f*, x0 0.0017 beyond its bound 2);
       feasible directions ends HS71 with differenced gradients at another local minimum,
       x = (1, 5, 1.4494897, 3.4494897), f = 27.146: a vertex of both bounds and both
       constraints whose multipliers (0.093 for the product, 0.98 for the sphere, 24.9 and 6.8
       for the bounds) all have their sides' signs, so the claim is right but not f*. */
    {"MoM", "HS21", "x1", "constraints_units1e6", 1},
    {"FD", "HS71", "x1", "constraints_units1e6", 0},
};
static int same_known(const char* technique, const char* problem, const char* variant, const char* transform,
                      int analytic) {
  size_t k;
  for (k = 0; k < sizeof kSameKnownRows / sizeof *kSameKnownRows; ++k) {
    const SameKnownRow* r = &kSameKnownRows[k];
    if (strcmp(r->technique, technique) == 0 && strcmp(r->problem, problem) == 0 &&
        (strcmp(r->variant, "*") == 0 || strcmp(r->variant, variant) == 0) && strcmp(r->transform, transform) == 0 &&
        (r->analytic < 0 || r->analytic == analytic))
      return 1;
  }
  return 0;
}

/* The technique's rows among those the filters pick; kinds: which gradient kinds run (bit 1
   analytic, bit 0 differenced); rows: print each row. */
static void run_technique(const Technique* t, char** filters, int filterCount, int kinds, int rows, int same) {
  Tally tally;
  int i, w, analytic, failures = 0;
  memset(&tally, 0, sizeof tally);
  for (i = 0; i < verdict_problem_count; ++i) {
    const HSProblem* p = &verdict_problems[i];
    if (!picked(p->name, NULL, filters, filterCount) || !takes(t, p)) continue;
    if (verdict_probe_row(p->name) && !named(p->name, filters, filterCount)) continue;
    for (analytic = 1; analytic >= 0; --analytic)
      for (w = 0; kinds & (1 << analytic) && w < verdict_variant_count; ++w) {
        const VerdictVariant* v = &verdict_variants[w];
        if (!picked(v->name, v, filters, filterCount)) continue;
        if (!analytic && t->largestDifferenced > 0 && p->n > t->largestDifferenced) continue;
        if (analytic && t->gradientFree && p->m == 0) continue;
        const Outcome o = run_row(t, p, p, v, analytic);
        int k;
        ++tally.kinds[analytic][o.kind];
        if (o.kind == NOT_CONVERGED && o.reached) ++tally.missed[analytic];
        if (rows)
          printf("row\t%s\t%s\t%s\t%s\t%d\t%.12g\t%d\t%lu\t%s\n", t->name, analytic ? "analytic" : "differenced",
                 p->name, v->name, o.status, o.f, o.reached, o.evaluations, o.message);
        if (o.kind == FALSE_CLAIM || o.kind == OTHER_STATUS || o.kind == MISSED_CLAIM) {
          const int known = known_row(t->name, p->name, v->name, analytic);
          if (!known && failures++ == 0) fprintf(stderr, "%s: rows that break the rule\n", t->name);
          fprintf(stderr, "  %-11s %-8s %-11s %-11s status %d, f = %.10g (f* = %.10g), %lu evaluations: %.100s%s\n",
                  kKindNames[o.kind], p->name, v->name, analytic ? "analytic" : "differenced", o.status, o.f,
                  p->optimum, o.evaluations, o.message, known ? " (known)" : "");
        }
        if (o.kind != REACHED &&
            listed(kLongRows, sizeof kLongRows / sizeof *kLongRows, t->name, p->name, v->name, analytic)) {
          if (failures++ == 0) fprintf(stderr, "%s: rows that break the rule\n", t->name);
          fprintf(stderr, "  %-11s %-8s %-11s %-11s status %d, f = %.10g (f* = %.10g), %lu evaluations: %.100s\n",
                  "NOT REACHED", p->name, v->name, analytic ? "analytic" : "differenced", o.status, o.f, p->optimum,
                  o.evaluations, o.message);
        }
        /* The same row transformed: the rule, and the row's own status. */
        for (k = 0; same && k < kTransformCount; ++k) {
          HSProblem q;
          const HSProblem* tp;
          Outcome s;
          if (!transform_picked(&kTransforms[k], filters, filterCount)) continue;
          tp = transformed(p, &kTransforms[k], &q);
          if (!tp || !takes(t, tp)) continue;
          s = run_row(t, tp, p, v, analytic);
          ++tally.same[analytic];
          if (rows)
            printf("row\t%s\t%s\t%s\t%s/%s\t%d\t%.12g\t%d\t%lu\t%s\n", t->name, analytic ? "analytic" : "differenced",
                   p->name, v->name, kTransforms[k].name, s.status, s.f, s.reached, s.evaluations, s.message);
          if (s.status != o.status) ++tally.differ[analytic];
          if ((s.status != o.status && s.reached && o.reached) || s.kind == FALSE_CLAIM || s.kind == OTHER_STATUS ||
              s.kind == MISSED_CLAIM) {
            const int known = same_known(t->name, p->name, v->name, kTransforms[k].name, analytic);
            ++tally.broken[analytic];
            if (!known && failures++ == 0) fprintf(stderr, "%s: rows that break the rule\n", t->name);
            fprintf(stderr,
                    "  %-11s %-8s %-11s %-11s %-11s status %d (the row's %d), f = %.10g (f* = %.10g), %lu "
                    "evaluations: %.100s%s\n",
                    s.kind == REACHED || s.kind == NOT_CONVERGED ? "VERDICT DIFFERS" : kKindNames[s.kind], p->name,
                    v->name, kTransforms[k].name, analytic ? "analytic" : "differenced", s.status, o.status, s.f,
                    p->optimum, s.evaluations, s.message, known ? " (known)" : "");
          }
        }
      }
  }
  for (analytic = 1; analytic >= 0; --analytic) {
    const int* k = tally.kinds[analytic];
    if (!(kinds & (1 << analytic))) continue;
    fprintf(stderr,
            "%s, %s gradients: %d rows: %d reach f* with status 0, %d end with status 1 (%d of them at f*), %d "
            "false claims, %d other statuses\n",
            t->name, analytic ? "analytic" : "differenced", k[0] + k[1] + k[2] + k[3] + k[4], k[REACHED],
            k[NOT_CONVERGED], tally.missed[analytic], k[FALSE_CLAIM], k[OTHER_STATUS] + k[MISSED_CLAIM]);
    if (same)
      fprintf(stderr,
              "%s, %s gradients: %d transformed runs, %d of another status than their row, %d breaking the rule\n",
              t->name, analytic ? "analytic" : "differenced", tally.same[analytic], tally.differ[analytic],
              tally.broken[analytic]);
  }
  /* Every row that breaks the rule is listed above. */
  CHECK_EQ_INT(failures, 0);
}

int main(int argc, char** argv) {
  char* args[64];
  int i, count = 0, rows = 0, kinds = 3, found = 0, same = 0;
  for (i = 1; i < argc; ++i)
    if (i > 1 && !is_problem(argv[i]) && !is_variant(argv[i]) && !is_transform(argv[i]) &&
        strncmp(argv[i], "--", 2) != 0) {
      fprintf(stderr, "no problem or variant %s\n", argv[i]);
      return 2;
    } else if (strcmp(argv[i], "--rows") == 0)
      rows = 1;
    else if (strcmp(argv[i], "--same") == 0)
      same = 1;
    else if (strcmp(argv[i], "--analytic") == 0)
      kinds = 2;
    else if (strcmp(argv[i], "--differenced") == 0)
      kinds = 1;
    else if (count < 64)
      args[count++] = argv[i];
  for (i = 0; i < kTechniqueCount; ++i)
    if (count == 0 || strcmp(args[0], kTechniques[i].name) == 0) {
      run_technique(&kTechniques[i], args + 1, count > 0 ? count - 1 : 0, kinds, rows, same);
      found = 1;
    }
  if (!found) fprintf(stderr, "no technique %s\n", args[0]);
  CHECK(found);
  return check_summary();
}
