/* The benchmark's instances as a shared library for the SciPy peer (ctypes). */
#include "MINLPInstances.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT int minlp_instances(void) { return minlp_count(); }

/* Sizes and box of instance i; its name, or null. */
EXPORT const char* minlp_get(int i, int* n, int* integers, int* m, double* lo, double* hi, double* rlo, double* rhi) {
  const MinlpInstance* p;
  int j;
  if (i < 0 || i >= minlp_count()) return 0;
  p = &minlp_table[i];
  *n = p->n, *integers = p->integers, *m = p->m;
  for (j = 0; j < p->n; ++j) lo[j] = p->lo[j], hi[j] = p->hi[j];
  for (j = 0; j < p->m; ++j) rlo[j] = p->rlo[j], rhi[j] = p->rhi[j];
  return p->name;
}

EXPORT double minlp_objective(int i, const double* x, double* g) { return minlp_f(&minlp_table[i], x, g); }
EXPORT void minlp_constraints(int i, const double* x, double* c, double* jac) { minlp_c(&minlp_table[i], x, c, jac); }
