/* The benchmark's instances as a shared library for the SciPy peer (ctypes). */
#include "MILPInstances.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT int milp_instances(void) { return milp_count(); }

/* Copies instance i into the buffers (c n, a m*n, lo/hi n, rlo/rhi m; at most
   MILP_MAX_N and MILP_MAX_M); returns n, m through the pointers and the name. */
EXPORT const char* milp_get(int i, int* n, int* m, double* c, double* f0, double* a, double* lo, double* hi,
                            double* rlo, double* rhi) {
  static MilpInstance p;
  int j;
  if (!milp_instance(i, &p)) return 0;
  *n = p.n, *m = p.m, *f0 = p.f0;
  for (j = 0; j < p.n; ++j) c[j] = p.c[j], lo[j] = p.lo[j], hi[j] = p.hi[j];
  for (j = 0; j < p.m * p.n; ++j) a[j] = p.a[j];
  for (j = 0; j < p.m; ++j) rlo[j] = p.rlo[j], rhi[j] = p.rhi[j];
  return p.name;
}
