/* The interior-point peer of the Hock–Schittkowski benchmark through its C interface: exact
   gradients, limited-memory Hessian approximation, tol = 1e-8, bounds only. Built only when
   pkg-config finds the peer. One line per problem, as the other runners print:
     runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms  status
   hs_ipopt [repetitions] [problem...] */
#include "HSProblems.h"

#include <coin/IpStdCInterface.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct Counter {
  const HSProblem* p;
  long values;
  long gradients;
} Counter;

static Bool eval_f(Index n, Number* x, Bool new_x, Number* obj, UserDataPtr data) {
  Counter* c = (Counter*)data;
  (void)new_x;
  *obj = c->p->f(n, x);
  ++c->values;
  return 1;
}

static Bool eval_grad_f(Index n, Number* x, Bool new_x, Number* grad, UserDataPtr data) {
  Counter* c = (Counter*)data;
  (void)new_x;
  c->p->g(n, x, grad);
  ++c->gradients;
  return 1;
}

static Bool eval_g(Index n, Number* x, Bool new_x, Index m, Number* g, UserDataPtr data) {
  (void)n, (void)x, (void)new_x, (void)m, (void)g, (void)data;
  return 1;
}

static Bool eval_jac_g(Index n, Number* x, Bool new_x, Index m, Index nele, Index* iRow, Index* jCol, Number* values,
                       UserDataPtr data) {
  (void)n, (void)x, (void)new_x, (void)m, (void)nele, (void)iRow, (void)jCol, (void)values, (void)data;
  return 1;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  const int reps = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
  for (int i = 0; i < hs_set_b_count; ++i) {
    const HSProblem* p = &hs_set_b[i];
    int wanted = argc <= 2;
    for (int a = 2; a < argc; ++a) wanted |= strcmp(argv[a], p->name) == 0;
    if (!wanted) continue;
    double times[64], f = NAN;
    int status = 0;
    Counter c;
    const int runs = reps < 64 ? reps : 64;
    for (int k = 0; k < runs; ++k) {
      double lower[HS_MAX_DIM], upper[HS_MAX_DIM], x[HS_MAX_DIM];
      p->bounds(p->n, lower, upper);
      p->start(p->n, x);
      c.p = p;
      c.values = c.gradients = 0;
      const double t0 = now_ms();
      IpoptProblem problem =
          CreateIpoptProblem(p->n, lower, upper, 0, NULL, NULL, 0, 0, 0, eval_f, eval_g, eval_grad_f, eval_jac_g, NULL);
      AddIpoptStrOption(problem, "hessian_approximation", "limited-memory");
      AddIpoptNumOption(problem, "tol", 1e-8);
      AddIpoptIntOption(problem, "print_level", 0);
      AddIpoptStrOption(problem, "sb", "yes");
      Number obj = NAN;
      status = IpoptSolve(problem, x, NULL, &obj, NULL, NULL, NULL, &c);
      FreeIpoptProblem(problem);
      times[k] = now_ms() - t0;
      f = p->f(p->n, x);
    }
    qsort(times, (size_t)runs, sizeof(double), cmp);
    printf("IPOPT\tIPOPT\t%s\t%d\t%d\t%.12g\t%ld\t%ld\t%.4f\tstatus %d\n", p->name, p->n, hs_solved(p, f), f, c.values,
           c.gradients, times[runs / 2], status);
  }
  return 0;
}
