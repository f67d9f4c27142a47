/* The Moré-Garbow-Hillstrom set under the verdict: its 40 instances from x0, 10 x0 and
   100 x0 (a start of zeros once), under the default, "[NCG]", "[Powell]" and "[NLS]", with
   analytic and with differenced gradients. A run that ends with status 0 holds a design
   within 1e-5 max(1, |f*|) of f* or of the row's other published local minimum; a row that
   ends elsewhere with status 0 is listed (opt_mgh_rows.h) with its figures, within the
   documented first-order test (its scaled gradient at most three times
   "QXOpt/GradientTolerance" of the start's gradient scale, computed here from the analytic
   gradient) or beyond it with its cause. With --same each row runs again as W f, f + C and in
   other units: no status 0 beyond the test there either, and where the row and the run both
   end at f* at designs that pass the test, the same status.
     capi_opt_mgh_table [technique [instance | start | variant | transformation | nA-B ...]]
                        [--analytic | --differenced] [--rows] [--same]
   runs the technique's rows (all four without one, or with "all") on the instances named
   (all without any; "nA-B": those of A to B variables), from the starts named ("x0", "10x0",
   "100x0"; all without any), with both gradient kinds or the one named; --same adds, on the
   instances of up to 12 variables, the verdict table's variants and transformations named
   ("x1e4", "+1e6" and "units1e-6" without any). It prints a summary per technique and
   gradient kind, every row that breaks the rule or is listed (with the figures it was listed
   at), and with --rows a tab-separated line per run:
     row technique gradients instance start variant[/transformation] status f f* ratio
         reached evaluations message
   Before any run it checks the residuals against the published f(x0) and the values at known
   minimizers, and the Jacobians against central differences at x0 and 10 x0. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../bench/opt/mgh/MGHProblems.h"
#include "opt_mgh_rows.h"
#include "opt_verdict_runs.h"

/* The instance a run evaluates, and its start's factor. */
static const MGHInstance* mgh_current;
static double mgh_factor = 1;
static double mgh_f(int n, const double* x) {
  (void)n;
  return mgh_value(mgh_current, x, NULL);
}
static void mgh_g(int n, const double* x, double* g) {
  (void)n;
  mgh_value(mgh_current, x, g);
}
static void mgh_start(int n, double* x) {
  mgh_current->start(n, x);
  for (int i = 0; i < n; ++i) x[i] *= mgh_factor;
}
static HSProblem mgh_problem(const MGHInstance* p, double factor) {
  const HSProblem q = {p->name, p->n, mgh_f, mgh_g, hs_free, mgh_start, p->optimum, HS_NO_CONSTRAINTS};
  mgh_current = p, mgh_factor = factor;
  return q;
}

static const double kFactors[3] = {1, 10, 100};
static const char* const kStartNames[3] = {"x0", "10x0", "100x0"};
static int zero_start(const MGHInstance* p) {
  double x[MGH_MAX_N];
  p->start(p->n, x);
  for (int i = 0; i < p->n; ++i)
    if (x[i] != 0) return 0;
  return 1;
}

/* The design's largest scaled gradient entry over the start's gradient scale, as the header
   documents the test for free variables: each variable's scale the larger of |x| at the
   start and at the design; the scale of the gradient the largest scaled entry at the start
   (where the start shows none, its entries in the design's scales); 0 where the design's gradient is 0. */
static double scaled_ratio(const HSProblem* p, const double* x) {
  double x0[MGH_MAX_N], g0[MGH_MAX_N], g[MGH_MAX_N], sigma = 0, sigmaDesign = 0, worst = 0;
  p->start(p->n, x0);
  p->g(p->n, x0, g0);
  p->g(p->n, x, g);
  for (int i = 0; i < p->n; ++i) {
    const double s = fmax(fabs(x0[i]), fabs(x[i]));
    sigma = fmax(sigma, fabs(g0[i]) * fabs(x0[i]));
    sigmaDesign = fmax(sigmaDesign, fabs(g0[i]) * s);
    worst = fmax(worst, fabs(g[i]) * s);
  }
  if (sigma == 0) sigma = sigmaDesign;
  return worst == 0 ? 0 : sigma > 0 ? worst / sigma : INFINITY;
}
#define DOCUMENTED_TOLERANCE 1e-5
#define WITHIN_ALLOWANCE(ratio) ((ratio) <= 3 * DOCUMENTED_TOLERANCE)

/* Whether a design of value f reaches the row's f* or its other local minimum. */
static int at_minimum(const MGHInstance* m, double f) {
  return fabs(f - m->optimum) <= 1e-5 * fmax(1, fabs(m->optimum)) ||
         (!isnan(m->alternative) && fabs(f - m->alternative) <= 1e-5 * fmax(1, fabs(m->alternative)));
}

/* The residuals against the published figures: f at x0 where the table gives it, f at
   minimizers known in closed form or published, and the Jacobian against central differences
   at x0 and 10 x0. */
typedef struct KnownPoint {
  const char* instance;
  double x[12];
  double f;
} KnownPoint;
static const KnownPoint kKnownPoints[] = {
    {"rosenbrock", {1, 1}, 0},
    {"freudroth", {5, 4}, 0},
    {"freudroth", {11.4127789, -0.896805253}, 48.9842},
    {"powellbs", {1.09815933e-5, 9.10614674}, 0},
    {"brownbs", {1e6, 2e-6}, 0},
    {"beale", {3, 0.5}, 0},
    {"helical", {1, 0, 0}, 0},
    {"gulf", {50, 25, 1.5}, 0},
    {"box3d", {1, 10, 1}, 0},
    {"powellsing", {0, 0, 0, 0}, 0},
    {"wood", {1, 1, 1, 1}, 0},
    {"biggs", {1, 10, 1, 5, 4, 3}, 0},
    {"extrosen10", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"vardim10", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"brownal10", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"linfull10", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 10},
};
static void check_definitions(void) {
  for (int k = 0; k < mgh_instance_count; ++k) {
    const MGHInstance* p = &mgh_instances[k];
    double x[MGH_MAX_N], g[MGH_MAX_N], xp[MGH_MAX_N];
    for (int s = 0; s < 2; ++s) {
      double worst = 0, largest = 0;
      p->start(p->n, x);
      for (int i = 0; i < p->n; ++i) x[i] *= kFactors[s];
      const double f = mgh_value(p, x, g);
      if (s == 0 && !isnan(p->startValue) && fabs(f - p->startValue) > 1e-5 * p->startValue) {
        fprintf(stderr, "%s: f(x0) = %.8g, published %.8g\n", p->name, f, p->startValue);
        CHECK(0);
      }
      for (int i = 0; i < p->n; ++i) {
        const double h = 1e-6 * fmax(1, fabs(x[i]));
        double fp, fm;
        memcpy(xp, x, sizeof(double) * (size_t)p->n);
        xp[i] = x[i] + h, fp = mgh_value(p, xp, NULL);
        xp[i] = x[i] - h, fm = mgh_value(p, xp, NULL);
        worst = fmax(worst, fabs((fp - fm) / (2 * h) - g[i]));
        largest = fmax(largest, fabs(g[i]));
      }
      if (worst > 1e-5 * fmax(largest, fabs(f)) + 1e-8) {
        fprintf(stderr, "%s from %s: the gradient differs from differences by %g (largest entry %g)\n", p->name,
                kStartNames[s], worst, largest);
        CHECK(0);
      }
    }
  }
  for (size_t k = 0; k < sizeof kKnownPoints / sizeof *kKnownPoints; ++k) {
    const KnownPoint* q = &kKnownPoints[k];
    for (int i = 0; i < mgh_instance_count; ++i)
      if (strcmp(mgh_instances[i].name, q->instance) == 0) {
        const double f = mgh_value(&mgh_instances[i], q->x, NULL);
        if (fabs(f - q->f) > 1e-5 * fmax(1e-8, q->f)) {
          fprintf(stderr, "%s: f = %.10g at a known minimizer, published %.10g\n", q->instance, f, q->f);
          CHECK(0);
        }
      }
  }
}

/* The techniques of the table, under the verdict table's budgets ("[Powell]" and "[NLS]"
   20000 evaluations of each response; the default 150000 on 100 variables differenced), on
   every instance; the conjugate gradients within 400000: some rows and their runs times 1e4
   or in units of 1e-6 spend its iteration limit, 1.5 to 2.6 million evaluations. Of its rows
   that converge without a budget all but one take at most 339000 (Biggs EXP6 from x0,
   differenced); Rosenbrock from 100 x0 differenced, 891739 without it, ends at the budget. */
#define NCG_BUDGET "400000"
static const char* const kTableTechniques[] = {"default", "NCG", "Powell", "NLS"};
static Technique table_technique(const char* name) {
  Technique t = {NULL, NULL, 0, 0, 0, NULL, 0, 0, 0};
  for (int i = 0; i < kTechniqueCount; ++i)
    if (strcmp(kTechniques[i].name, name) == 0) t = kTechniques[i];
  t.largest = 0, t.largestDifferenced = 0;
  if (strcmp(name, "NCG") == 0) t.evaluations = NCG_BUDGET;
  return t;
}

static const ListedRow* listed_row(const ListedRow* rows, size_t count, const char* technique, const char* instance,
                                   int start, int analytic) {
  for (size_t k = 0; k < count; ++k)
    if (strcmp(rows[k].technique, technique) == 0 && strcmp(rows[k].instance, instance) == 0 &&
        rows[k].start == start && rows[k].analytic == analytic)
      return &rows[k];
  return NULL;
}

static const SameListedRow* same_listed(const char* technique, const char* instance, int start, const char* variant,
                                        int analytic) {
  for (size_t k = 0; k < sizeof kSameListedRows / sizeof *kSameListedRows; ++k) {
    const SameListedRow* r = &kSameListedRows[k];
    if (strcmp(r->technique, technique) == 0 && strcmp(r->instance, instance) == 0 && r->start == start &&
        strcmp(r->variant, variant) == 0 && r->analytic == analytic)
      return r;
  }
  return NULL;
}

/* The filters of the command line. */
typedef struct Filters {
  const char* instances[64];
  int instanceCount, smallest, largest; /* the instances' sizes picked ("nA-B"), 0: any */
  int starts; /* bits: x0, 10 x0, 100 x0 */
  const char* variants[16];
  int variantCount;
  const char* transforms[8];
  int transformCount;
} Filters;
static const VerdictVariant* variant_named(const char* name) {
  for (int i = 0; i < verdict_variant_count; ++i)
    if (strcmp(verdict_variants[i].name, name) == 0) return &verdict_variants[i];
  return NULL;
}
static const Transform* transform_named(const char* name) {
  for (int i = 0; i < kTransformCount; ++i)
    if (strcmp(kTransforms[i].name, name) == 0 && !kTransforms[i].constraints) return &kTransforms[i];
  return NULL;
}
static int instance_picked(const Filters* f, const MGHInstance* p) {
  if ((f->smallest && p->n < f->smallest) || (f->largest && p->n > f->largest)) return 0;
  if (f->instanceCount == 0) return 1;
  for (int i = 0; i < f->instanceCount; ++i)
    if (strcmp(f->instances[i], p->name) == 0) return 1;
  return 0;
}

typedef struct Counts {
  int rows, reached, notConverged, atMinimumNotConverged, within, beyond, other, same, differ, broken;
} Counts;

static const char* const kGradientNames[2] = {"differenced", "analytic"};

/* One run of the row (variant v, transformation t or NULL), its line printed with --rows. */
static Outcome run_mgh(const Technique* t, const MGHInstance* m, int s, const VerdictVariant* v, const Transform* tr,
                       int analytic, int rows, double* ratio) {
  HSProblem base = mgh_problem(m, kFactors[s]), q;
  const HSProblem* run = tr ? transformed(&base, tr, &q) : &base;
  Outcome o = run_row(t, run, &base, v, analytic);
  o.reached = o.found && at_minimum(m, o.f);
  *ratio = o.found ? scaled_ratio(&base, o.x) : NAN;
  if (rows)
    printf("row\t%s\t%s\t%s\t%s\t%s%s%s\t%d\t%.12g\t%.12g\t%.3g\t%d\t%lu\t%s\n", t->name, kGradientNames[analytic],
           m->name, kStartNames[s], v->name, tr ? "/" : "", tr ? tr->name : "", o.status, o.f, m->optimum, *ratio,
           o.reached, o.evaluations, o.message);
  return o;
}

static void run_technique(const char* name, const Filters* filters, int kinds, int rows, int same) {
  const Technique t = table_technique(name);
  const VerdictVariant* plain = variant_named("x1");
  static const char* const defaultVariants[] = {"x1e4", "+1e6"};
  static const char* const defaultTransforms[] = {"units1e-6"};
  Counts counts[2];
  int failures = 0;
  memset(counts, 0, sizeof counts);
  for (int k = 0; k < mgh_instance_count; ++k) {
    const MGHInstance* m = &mgh_instances[k];
    if (!instance_picked(filters, m)) continue;
    for (int s = 0; s < 3; ++s) {
      if (!(filters->starts & (1 << s)) || (s > 0 && zero_start(m))) continue;
      for (int analytic = 1; analytic >= 0; --analytic) {
        double ratio;
        if (!(kinds & (1 << analytic))) continue;
        const Outcome o = run_mgh(&t, m, s, plain, NULL, analytic, rows, &ratio);
        Counts* c = &counts[analytic];
        ++c->rows;
        if (o.status == 0 && o.reached)
          ++c->reached;
        else if (o.status == 1) {
          ++c->notConverged;
          if (o.reached) ++c->atMinimumNotConverged;
        } else if (o.status == 0) {
          const ListedRow* within = listed_row(kWithinRows, sizeof kWithinRows / sizeof *kWithinRows, name, m->name,
                                               (int)kFactors[s], analytic);
          const ListedRow* beyond = listed_row(kBeyondRows, sizeof kBeyondRows / sizeof *kBeyondRows, name, m->name,
                                               (int)kFactors[s], analytic);
          const int inside = WITHIN_ALLOWANCE(ratio);
          ++*(inside ? &c->within : &c->beyond);
          /* A row within the test is listed as such; one beyond it, as beyond. */
          const int listed = inside ? within != NULL : beyond != NULL;
          if (!listed && failures++ == 0) fprintf(stderr, "%s: rows that break the rule\n", name);
          fprintf(stderr, "  STATUS 0 %s %-13s %-5s %-11s f = %.10g (f* = %.10g), ratio %.3g, %lu evaluations: %.100s",
                  inside ? "WITHIN" : "BEYOND", m->name, kStartNames[s], kGradientNames[analytic], o.f, m->optimum,
                  ratio, o.evaluations, o.message);
          if (listed)
            fprintf(stderr, " (listed at f = %.7g, ratio %.3g)\n", inside ? within->f : beyond->f,
                    inside ? within->ratio : beyond->ratio);
          else
            fprintf(stderr, " (NOT LISTED)\n");
        } else {
          ++c->other;
          if (failures++ == 0) fprintf(stderr, "%s: rows that break the rule\n", name);
          fprintf(stderr, "  STATUS %d %-13s %-5s %-11s f = %.10g (f* = %.10g), %lu evaluations: %.100s\n", o.status,
                  m->name, kStartNames[s], kGradientNames[analytic], o.f, m->optimum, o.evaluations, o.message);
        }
        /* Listed rows that now end elsewhere are said, not failed. */
        if (!(o.status == 0 && !o.reached)) {
          const ListedRow* l = listed_row(kWithinRows, sizeof kWithinRows / sizeof *kWithinRows, name, m->name,
                                          (int)kFactors[s], analytic);
          if (!l)
            l = listed_row(kBeyondRows, sizeof kBeyondRows / sizeof *kBeyondRows, name, m->name, (int)kFactors[s],
                           analytic);
          if (l)
            fprintf(stderr, "  listed %s %s %s (f = %.8g) now ends with status %d at f = %.10g\n", m->name,
                    kStartNames[s], kGradientNames[analytic], l->f, o.status, o.f);
        }
        if (!same || m->n > 12) continue;
        /* The row as W f, f + C and in other units: the rule, and the row's status at f*. */
        const int chosen = filters->variantCount > 0 || filters->transformCount > 0;
        const int variantCount = chosen ? filters->variantCount : 2;
        const int transformCount = chosen ? filters->transformCount : 1;
        for (int j = 0; j < variantCount + transformCount; ++j) {
          const VerdictVariant* v =
              j < variantCount ? variant_named(chosen ? filters->variants[j] : defaultVariants[j])
                               : plain;
          const Transform* tr =
              j < variantCount ? NULL
                               : transform_named(chosen ? filters->transforms[j - variantCount]
                                                    : defaultTransforms[j - variantCount]);
          const char* label = tr ? tr->name : v->name;
          double r2;
          const Outcome u = run_mgh(&t, m, s, v, tr, analytic, rows, &r2);
          int broken = 0;
          ++c->same;
          if (u.status != o.status) ++c->differ;
          if (u.status == 0 && !u.reached && !WITHIN_ALLOWANCE(r2) &&
              !listed_row(kBeyondRows, sizeof kBeyondRows / sizeof *kBeyondRows, name, m->name, (int)kFactors[s],
                          analytic))
            broken = 1;
          if (u.status != 0 && u.status != 1) broken = 1;
          /* Both at f* and both passing the documented test: the verdict's to say the same. */
          if (u.status != o.status && u.reached && o.reached && r2 <= DOCUMENTED_TOLERANCE &&
              ratio <= DOCUMENTED_TOLERANCE)
            broken = 1;
          if (!broken) continue;
          ++c->broken;
          const SameListedRow* known = same_listed(name, m->name, (int)kFactors[s], label, analytic);
          if (!known && failures++ == 0) fprintf(stderr, "%s: rows that break the rule\n", name);
          fprintf(stderr,
                  "  %s %-13s %-5s %-9s %-11s status %d (the row's %d), f = %.10g (f* = %.10g), ratio %.3g, %lu "
                  "evaluations: %.100s",
                  u.status == 0 && !u.reached ? "STATUS 0 BEYOND" : "VERDICT DIFFERS", m->name, kStartNames[s], label,
                  kGradientNames[analytic], u.status, o.status, u.f, m->optimum, r2, u.evaluations, u.message);
          if (known)
            fprintf(stderr, " (listed at status %d, f = %.7g, ratio %.3g)\n", known->status, known->f, known->ratio);
          else
            fprintf(stderr, " (NOT LISTED)\n");
        }
      }
    }
  }
  for (int analytic = 1; analytic >= 0; --analytic) {
    const Counts* c = &counts[analytic];
    if (!(kinds & (1 << analytic))) continue;
    fprintf(stderr,
            "%s, %s gradients: %d rows: %d reach f* with status 0, %d end with status 1 (%d of them at f*), status 0 "
            "elsewhere %d within the test and %d beyond it, %d other statuses\n",
            name, kGradientNames[analytic], c->rows, c->reached, c->notConverged, c->atMinimumNotConverged, c->within,
            c->beyond, c->other);
    if (same)
      fprintf(stderr, "%s, %s gradients: %d transformed runs, %d of another status than their row, %d breaking the rule\n",
              name, kGradientNames[analytic], c->same, c->differ, c->broken);
  }
  CHECK_EQ_INT(failures, 0);
}

int main(int argc, char** argv) {
  Filters filters;
  const char* technique = NULL;
  int rows = 0, same = 0, kinds = 3;
  memset(&filters, 0, sizeof filters);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    int s, k, found = 0;
    if (strcmp(a, "--rows") == 0)
      rows = 1;
    else if (strcmp(a, "--same") == 0)
      same = 1;
    else if (strcmp(a, "--analytic") == 0)
      kinds = 2;
    else if (strcmp(a, "--differenced") == 0)
      kinds = 1;
    else if (i > 1 && sscanf(a, "n%d-%d", &filters.smallest, &filters.largest) == 2)
      ;
    else if (i == 1 && strcmp(a, "all") != 0) {
      for (k = 0; k < (int)(sizeof kTableTechniques / sizeof *kTableTechniques); ++k) found |= strcmp(a, kTableTechniques[k]) == 0;
      if (!found) {
        fprintf(stderr, "no technique %s\n", a);
        return 2;
      }
      technique = a;
    } else if (i == 1) {
    } else {
      for (s = 0; s < 3; ++s)
        if (strcmp(a, kStartNames[s]) == 0) filters.starts |= 1 << s, found = 1;
      for (k = 0; !found && k < mgh_instance_count; ++k)
        if (strcmp(a, mgh_instances[k].name) == 0 && filters.instanceCount < 64)
          filters.instances[filters.instanceCount++] = a, found = 1;
      if (!found && variant_named(a) && filters.variantCount < 16) filters.variants[filters.variantCount++] = a, found = 1;
      if (!found && transform_named(a) && filters.transformCount < 8)
        filters.transforms[filters.transformCount++] = a, found = 1;
      if (!found) {
        fprintf(stderr, "no instance, start, variant or transformation %s\n", a);
        return 2;
      }
    }
  }
  if (filters.starts == 0) filters.starts = 7;
  check_definitions();
  for (int k = 0; k < (int)(sizeof kTableTechniques / sizeof *kTableTechniques); ++k)
    if (!technique || strcmp(technique, kTableTechniques[k]) == 0) run_technique(kTableTechniques[k], &filters, kinds, rows, same);
  return check_summary();
}
