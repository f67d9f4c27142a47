/* The interior-point peer of the Hock–Schittkowski benchmark through its C interface: exact
   gradients (and Jacobians of set Q's constraints), limited-memory Hessian approximation,
   tol = 1e-8. Set B always, set Q when its problems are named. Built only when pkg-config
   finds the peer. One line per problem, as the other runners print:
     runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms  status
   hs_ipopt [repetitions] [problem...] */
#include "HSProblems.h"

#include <coin/IpStdCInterface.h>
#include <stdio.h>

static Bool eval_f(Index n, Number* x, Bool new_x, Number* obj, UserDataPtr data) {
  HSCounter* c = (HSCounter*)data;
  (void)new_x;
  *obj = c->p->f(n, x);
  ++c->values;
  return 1;
}

static Bool eval_grad_f(Index n, Number* x, Bool new_x, Number* grad, UserDataPtr data) {
  HSCounter* c = (HSCounter*)data;
  (void)new_x;
  c->p->g(n, x, grad);
  ++c->gradients;
  return 1;
}

static Bool eval_g(Index n, Number* x, Bool new_x, Index m, Number* g, UserDataPtr data) {
  HSCounter* c = (HSCounter*)data;
  (void)new_x;
  if (m > 0) c->p->c(n, x, g);
  return 1;
}

/* The dense Jacobian, row by row. */
static Bool eval_jac_g(Index n, Number* x, Bool new_x, Index m, Index nele, Index* iRow, Index* jCol, Number* values,
                       UserDataPtr data) {
  HSCounter* c = (HSCounter*)data;
  (void)new_x, (void)nele;
  if (values) {
    c->p->jacobian(n, x, values);
    return 1;
  }
  for (Index i = 0; i < m; ++i)
    for (Index k = 0; k < n; ++k) iRow[i * n + k] = i, jCol[i * n + k] = k;
  return 1;
}

/* Never called with the limited-memory approximation, but the interface requires one. */
static Bool eval_h(Index n, Number* x, Bool new_x, Number factor, Index m, Number* lambda, Bool new_lambda, Index nele,
                   Index* iRow, Index* jCol, Number* values, UserDataPtr data) {
  (void)n, (void)x, (void)new_x, (void)factor, (void)m, (void)lambda, (void)new_lambda, (void)nele, (void)iRow,
      (void)jCol, (void)values, (void)data;
  return 0;
}

int main(int argc, char** argv) {
  const int reps = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
  for (int i = 0; i < hs_set_b_count + hs_set_q_count + hs_set_n_count; ++i) {
    const int q = i - hs_set_b_count, nq = q - hs_set_q_count;
    const HSProblem* p = i < hs_set_b_count ? &hs_set_b[i] : nq < 0 ? &hs_set_q[q] : &hs_set_n[nq];
    if (!hs_wanted(p, argc, argv) || (i >= hs_set_b_count && argc <= 2)) continue;
    double cl[HS_MAX_CONSTRAINTS], cu[HS_MAX_CONSTRAINTS], violation = 0;
    if (p->m > 0) p->constraintBounds(p->m, cl, cu);
    double times[64], f = NAN;
    int status = 0;
    HSCounter c;
    const int runs = reps < 64 ? reps : 64;
    for (int k = 0; k < runs; ++k) {
      double lower[HS_MAX_DIM], upper[HS_MAX_DIM], x[HS_MAX_DIM];
      p->bounds(p->n, lower, upper);
      p->start(p->n, x);
      c.p = p;
      c.values = c.gradients = 0;
      const double t0 = hs_now_ms();
      IpoptProblem problem = CreateIpoptProblem(p->n, lower, upper, p->m, p->m > 0 ? cl : NULL, p->m > 0 ? cu : NULL,
                                                p->m * p->n, 0, 0, eval_f, eval_g, eval_grad_f, eval_jac_g, eval_h);
      AddIpoptStrOption(problem, "hessian_approximation", "limited-memory");
      AddIpoptNumOption(problem, "tol", 1e-8);
      AddIpoptIntOption(problem, "print_level", 0);
      AddIpoptStrOption(problem, "sb", "yes");
      Number obj = NAN;
      status = IpoptSolve(problem, x, NULL, &obj, NULL, NULL, NULL, &c);
      FreeIpoptProblem(problem);
      times[k] = hs_now_ms() - t0;
      f = p->f(p->n, x);
      violation = hs_violation(p, x);
    }
    printf("IPOPT\tIPOPT\t%s\t%d\t%d\t%.12g\t%ld\t%ld\t%.4f\tstatus %d\n", p->name, p->n,
           hs_solved(p, f) && violation <= 1e-6, f, c.values, c.gradients, hs_median(times, runs), status);
  }
  return 0;
}
