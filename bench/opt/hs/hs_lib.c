/* The problems of HSProblems.h as a shared library for the SciPy runner (loaded with
   ctypes), so that SciPy evaluates exactly the functions the other runners see. */
#include "HSProblems.h"

#define HS_EXPORT __attribute__((visibility("default")))

HS_EXPORT int hs_count(void) { return hs_set_b_count; }
HS_EXPORT const char* hs_name(int i) { return hs_set_b[i].name; }
HS_EXPORT int hs_dim(int i) { return hs_set_b[i].n; }
HS_EXPORT double hs_optimum(int i) { return hs_set_b[i].optimum; }
HS_EXPORT void hs_box(int i, double* lower, double* upper) { hs_set_b[i].bounds(hs_set_b[i].n, lower, upper); }
HS_EXPORT void hs_x0(int i, double* x) { hs_set_b[i].start(hs_set_b[i].n, x); }
HS_EXPORT double hs_f(int i, const double* x) { return hs_set_b[i].f(hs_set_b[i].n, x); }
HS_EXPORT void hs_g(int i, const double* x, double* g) { hs_set_b[i].g(hs_set_b[i].n, x, g); }

/* Set Q: the same with the constraints (values, dense Jacobian row by row, bounds). */
HS_EXPORT int hsq_count(void) { return hs_set_q_count; }
HS_EXPORT const char* hsq_name(int i) { return hs_set_q[i].name; }
HS_EXPORT int hsq_dim(int i) { return hs_set_q[i].n; }
HS_EXPORT int hsq_constraints(int i) { return hs_set_q[i].m; }
HS_EXPORT int hsq_convex(int i) { return hs_set_q[i].convex; }
HS_EXPORT double hsq_optimum(int i) { return hs_set_q[i].optimum; }
HS_EXPORT void hsq_box(int i, double* lower, double* upper) { hs_set_q[i].bounds(hs_set_q[i].n, lower, upper); }
HS_EXPORT void hsq_x0(int i, double* x) { hs_set_q[i].start(hs_set_q[i].n, x); }
HS_EXPORT double hsq_f(int i, const double* x) { return hs_set_q[i].f(hs_set_q[i].n, x); }
HS_EXPORT void hsq_g(int i, const double* x, double* g) { hs_set_q[i].g(hs_set_q[i].n, x, g); }
HS_EXPORT void hsq_c(int i, const double* x, double* c) { hs_set_q[i].c(hs_set_q[i].n, x, c); }
HS_EXPORT void hsq_j(int i, const double* x, double* j) { hs_set_q[i].jacobian(hs_set_q[i].n, x, j); }
HS_EXPORT void hsq_cbounds(int i, double* lower, double* upper) {
  hs_set_q[i].constraintBounds(hs_set_q[i].m, lower, upper);
}
