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

/* Sets Q and N, Q first: the same with the constraints (values, dense Jacobian row by row,
   bounds). */
static const HSProblem* hsq(int i) { return i < hs_set_q_count ? &hs_set_q[i] : &hs_set_n[i - hs_set_q_count]; }
HS_EXPORT int hsq_count(void) { return hs_set_q_count + hs_set_n_count; }
/* The index of set N's first problem. */
HS_EXPORT int hsn_first(void) { return hs_set_q_count; }
HS_EXPORT const char* hsq_name(int i) { return hsq(i)->name; }
HS_EXPORT int hsq_dim(int i) { return hsq(i)->n; }
HS_EXPORT int hsq_constraints(int i) { return hsq(i)->m; }
HS_EXPORT int hsq_convex(int i) { return hsq(i)->convex; }
HS_EXPORT double hsq_optimum(int i) { return hsq(i)->optimum; }
HS_EXPORT void hsq_box(int i, double* lower, double* upper) { hsq(i)->bounds(hsq(i)->n, lower, upper); }
HS_EXPORT void hsq_x0(int i, double* x) { hsq(i)->start(hsq(i)->n, x); }
HS_EXPORT double hsq_f(int i, const double* x) { return hsq(i)->f(hsq(i)->n, x); }
HS_EXPORT void hsq_g(int i, const double* x, double* g) { hsq(i)->g(hsq(i)->n, x, g); }
HS_EXPORT void hsq_c(int i, const double* x, double* c) { hsq(i)->c(hsq(i)->n, x, c); }
HS_EXPORT void hsq_j(int i, const double* x, double* j) { hsq(i)->jacobian(hsq(i)->n, x, j); }
HS_EXPORT void hsq_cbounds(int i, double* lower, double* upper) { hsq(i)->constraintBounds(hsq(i)->m, lower, upper); }

/* Set G: the bounded multimodal problems. */
HS_EXPORT int hsg_count(void) { return hs_set_g_count; }
HS_EXPORT const char* hsg_name(int i) { return hs_set_g[i].name; }
HS_EXPORT int hsg_dim(int i) { return hs_set_g[i].n; }
HS_EXPORT double hsg_optimum(int i) { return hs_set_g[i].optimum; }
HS_EXPORT void hsg_box(int i, double* lower, double* upper) { hs_set_g[i].bounds(hs_set_g[i].n, lower, upper); }
HS_EXPORT void hsg_x0(int i, double* x) { hs_set_g[i].start(hs_set_g[i].n, x); }
HS_EXPORT double hsg_f(int i, const double* x) { return hs_set_g[i].f(hs_set_g[i].n, x); }
HS_EXPORT void hsg_g(int i, const double* x, double* g) { hs_set_g[i].g(hs_set_g[i].n, x, g); }
