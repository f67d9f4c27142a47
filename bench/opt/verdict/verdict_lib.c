/* The rows of VerdictRows.h as a shared library for the SciPy peer (loaded with ctypes), so
   that it evaluates exactly the objectives, constraints and verdict rule of the C table test:
   problem i given as variant w. */
#include "VerdictRows.h"

#define VR_EXPORT __attribute__((visibility("default")))

static const HSProblem* vr(int i) { return &verdict_problems[i]; }

VR_EXPORT int vr_count(void) { return verdict_problem_count; }
VR_EXPORT const char* vr_name(int i) { return vr(i)->name; }
VR_EXPORT int vr_dim(int i) { return vr(i)->n; }
VR_EXPORT int vr_constraints(int i) { return vr(i)->m; }
VR_EXPORT double vr_optimum(int i) { return vr(i)->optimum; }
VR_EXPORT void vr_box(int i, double* lower, double* upper) { vr(i)->bounds(vr(i)->n, lower, upper); }
VR_EXPORT void vr_x0(int i, double* x) { vr(i)->start(vr(i)->n, x); }
VR_EXPORT void vr_c(int i, const double* x, double* c) { vr(i)->c(vr(i)->n, x, c); }
VR_EXPORT void vr_j(int i, const double* x, double* j) { vr(i)->jacobian(vr(i)->n, x, j); }
VR_EXPORT void vr_cbounds(int i, double* lower, double* upper) { vr(i)->constraintBounds(vr(i)->m, lower, upper); }

VR_EXPORT int vr_variant_count(void) { return verdict_variant_count; }
VR_EXPORT const char* vr_variant_name(int w) { return verdict_variants[w].name; }
/* The row's objective and its gradient. */
VR_EXPORT double vr_f(int i, int w, const double* x) {
  const VerdictVariant* v = &verdict_variants[w];
  return verdict_objective(vr(i), v, verdict_constant(vr(i), v), x, NULL);
}
VR_EXPORT void vr_g(int i, int w, const double* x, double* g) {
  const VerdictVariant* v = &verdict_variants[w];
  verdict_objective(vr(i), v, verdict_constant(vr(i), v), x, g);
}
/* Whether the design x, of the row's value f, reaches the problem. */
VR_EXPORT int vr_reaches(int i, int w, double f, const double* x) {
  const VerdictVariant* v = &verdict_variants[w];
  return verdict_reaches(vr(i), verdict_own_value(v, verdict_constant(vr(i), v), f), x);
}
/* The row's value f in the problem's units. */
VR_EXPORT double vr_own_value(int i, int w, double f) {
  const VerdictVariant* v = &verdict_variants[w];
  return verdict_own_value(v, verdict_constant(vr(i), v), f);
}
