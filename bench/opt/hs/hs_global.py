"""Set G beside our random linkage: SciPy's shgo and differential_evolution and NLopt's
GN_DIRECT_L, GN_CRS2_LM and G_MLSL_LDS over LD_LBFGS on the functions of the benchmark's
shared library, each random method from seeds 1 … seeds. Evaluations count values and
gradients; a run reaches the minimum at its first value within 1e-4 of f*. One line per
problem, method and seed, in the columns of hs_global:
    python3 hs_global.py libhs_problems.so [seeds]"""
import sys
import time

import numpy as np

from hs_ctypes import load, ptr

lib = load(sys.argv[1])
seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
BUDGET = 20000


class Counted:
    def __init__(self, i, n, fstar):
        self.i, self.n, self.fstar = i, n, fstar
        self.values = self.gradients = 0
        self.reached = -1

    def f(self, x):
        x = np.ascontiguousarray(x, dtype=float)
        v = lib.hsg_f(self.i, ptr(x))
        self.values += 1
        if self.reached < 0 and v <= self.fstar + 1e-4:
            self.reached = self.values + self.gradients
        return v

    def g(self, x):
        x = np.ascontiguousarray(x, dtype=float)
        out = np.zeros(self.n)
        lib.hsg_g(self.i, ptr(x), ptr(out))
        self.gradients += 1
        return out


def scipy_runs(c, lo, hi, method, seed):
    from scipy import optimize
    bounds = list(zip(lo, hi))
    if method == "shgo":
        optimize.shgo(c.f, bounds, minimizer_kwargs={"jac": c.g, "method": "L-BFGS-B"})
    else:
        optimize.differential_evolution(c.f, bounds, seed=seed, tol=1e-8, polish=True, maxiter=1000)


def nlopt_runs(c, lo, hi, method, seed):
    import nlopt
    nlopt.srand(seed)
    algorithm = getattr(nlopt, method)
    opt = nlopt.opt(algorithm, c.n)
    opt.set_lower_bounds(lo)
    opt.set_upper_bounds(hi)

    def objective(x, grad):
        if grad.size > 0:
            grad[:] = c.g(x)
        return c.f(x)

    opt.set_min_objective(objective)
    if method == "G_MLSL_LDS":
        local = nlopt.opt(nlopt.LD_LBFGS, c.n)
        local.set_ftol_rel(1e-10)
        opt.set_local_optimizer(local)
    opt.set_maxeval(BUDGET)
    opt.set_stopval(c.fstar + 1e-5)
    try:
        opt.optimize((lo + hi) / 2)
    except Exception:
        pass


methods = [("SciPy", "shgo", False), ("SciPy", "differential_evolution", True), ("NLopt", "GN_DIRECT_L", False),
           ("NLopt", "GN_CRS2_LM", True), ("NLopt", "G_MLSL_LDS", True)]
for i in range(lib.hsg_count()):
    name, n, fstar = lib.hsg_name(i).decode(), lib.hsg_dim(i), lib.hsg_optimum(i)
    lo, hi = np.zeros(n), np.zeros(n)
    lib.hsg_box(i, ptr(lo), ptr(hi))
    for runner, method, random in methods:
        for seed in range(1, (seeds if random else 1) + 1):
            c = Counted(i, n, fstar)
            t0 = time.perf_counter()
            try:
                (scipy_runs if runner == "SciPy" else nlopt_runs)(c, lo, hi, method, seed)
            except ImportError:
                continue
            ms = (time.perf_counter() - t0) * 1000
            print("%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.3f" % (runner, method, name, n, seed, c.reached >= 0, c.reached,
                                                                c.values, c.gradients, ms))
