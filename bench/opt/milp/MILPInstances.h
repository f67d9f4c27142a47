/* The mixed-integer linear benchmark's instances, with fixed seeds: the small example
   (two integer variables, known optimum 2), random 0/1 knapsacks with 20, 50 and 100 items
   and random assignment-like instances (each task to exactly one agent: equality rows;
   one capacity row per agent). Every instance is
     min c.x + f0  subject to  rlo <= A x <= rhi,  lo <= x <= hi,  x integer,
   A dense and row-major; an absent row side is -+MILP_INF. */
#ifndef ANVIL_BENCH_MILP_INSTANCES_H
#define ANVIL_BENCH_MILP_INSTANCES_H

#include <math.h>
#include <string.h>

#define MILP_INF 3.4028234663852886e38
#define MILP_MAX_N 100
#define MILP_MAX_M 24

typedef struct MilpInstance {
  const char* name;
  int n, m;
  double c[MILP_MAX_N], f0;
  double a[MILP_MAX_M * MILP_MAX_N];
  double lo[MILP_MAX_N], hi[MILP_MAX_N];
  double rlo[MILP_MAX_M], rhi[MILP_MAX_M];
} MilpInstance;

static unsigned milp_next(unsigned* s) {
  *s = *s * 1103515245u + 12345u;
  return (*s / 65536u) % 32768u;
}

static void milp_knapsack(MilpInstance* p, const char* name, int n, unsigned seed) {
  double total = 0;
  int j;
  p->name = name;
  p->n = n;
  p->m = 1;
  p->f0 = 0;
  for (j = 0; j < n; ++j) {
    const double w = 10 + (double)(milp_next(&seed) % 90);
    p->a[j] = w;
    p->c[j] = -(w + (double)(milp_next(&seed) % 20));
    p->lo[j] = 0;
    p->hi[j] = 1;
    total += w;
  }
  p->rlo[0] = -MILP_INF;
  p->rhi[0] = floor(total / 2) + 0.5;
}

/* agents x tasks binary variables x[i*tasks + t]: each task once (equality), agent i's
   load at most its capacity. */
static void milp_assignment(MilpInstance* p, const char* name, int agents, int tasks, unsigned seed) {
  int i, t, j;
  double load[MILP_MAX_N];
  p->name = name;
  p->n = agents * tasks;
  p->m = tasks + agents;
  p->f0 = 0;
  memset(p->a, 0, sizeof(double) * (size_t)(p->m * p->n));
  for (j = 0; j < p->n; ++j) {
    p->c[j] = 1 + (double)(milp_next(&seed) % 50);
    load[j] = 5 + (double)(milp_next(&seed) % 20);
    p->lo[j] = 0;
    p->hi[j] = 1;
  }
  for (t = 0; t < tasks; ++t) {
    for (i = 0; i < agents; ++i) p->a[t * p->n + i * tasks + t] = 1;
    p->rlo[t] = p->rhi[t] = 1;
  }
  for (i = 0; i < agents; ++i) {
    double sum = 0;
    for (t = 0; t < tasks; ++t) sum += load[i * tasks + t];
    for (t = 0; t < tasks; ++t) p->a[(tasks + i) * p->n + i * tasks + t] = load[i * tasks + t];
    p->rlo[tasks + i] = -MILP_INF;
    p->rhi[tasks + i] = floor(1.5 * sum / (double)agents);
  }
}

static int milp_count(void) { return 7; }

/* Instance i (0 <= i < milp_count()); 0 when there is none. */
static int milp_instance(int i, MilpInstance* p) {
  switch (i) {
    case 0:
      p->name = "example";
      p->n = 2;
      p->m = 2;
      p->c[0] = -2, p->c[1] = -3, p->f0 = 10;
      p->a[0] = 1, p->a[1] = 1, p->a[2] = 0, p->a[3] = 1;
      p->lo[0] = p->lo[1] = 0, p->hi[0] = p->hi[1] = 5;
      p->rlo[0] = p->rlo[1] = -MILP_INF, p->rhi[0] = 3.5, p->rhi[1] = 2.5;
      return 1;
    case 1:
      milp_knapsack(p, "knap20", 20, 20u);
      return 1;
    case 2:
      milp_knapsack(p, "knap50", 50, 50u);
      return 1;
    case 3:
      milp_knapsack(p, "knap100", 100, 100u);
      return 1;
    case 4:
      milp_assignment(p, "assign4x5", 4, 5, 45u);
      return 1;
    case 5:
      milp_assignment(p, "assign5x8", 5, 8, 58u);
      return 1;
    case 6:
      milp_assignment(p, "assign6x12", 6, 12, 612u);
      return 1;
    default:
      return 0;
  }
}

#endif
