"""The SciPy peer of the Hock-Schittkowski benchmark: scipy.optimize.minimize with L-BFGS-B
(analytic gradients), Powell and Nelder-Mead on set B (bounds only), and with SLSQP and
trust-constr (analytic gradients and Jacobians) on set Q, over the functions of
HSProblems.h, loaded from the benchmark's shared library with ctypes. Prints one line per
problem and method, as the other runners do (on set Q the constraint evaluations follow in
the status column):
  runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms  status
python3 hs_scipy.py <libhs_problems.so> [repetitions] [Q] [problem...]"""
import statistics
import sys
import time

import numpy as np
import scipy
from scipy.optimize import Bounds, NonlinearConstraint, minimize

from hs_ctypes import INF, load, ptr, q_problem, slsqp_constraints

lib = load(sys.argv[1])
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
set_q = len(sys.argv) > 3 and sys.argv[3] == "Q"
wanted = set(sys.argv[4:] if set_q else sys.argv[3:])

for method in () if set_q else ("L-BFGS-B", "Powell", "Nelder-Mead"):
    for i in range(lib.hs_count()):
        name = lib.hs_name(i).decode()
        if wanted and name not in wanted:
            continue
        n = lib.hs_dim(i)
        if method == "Nelder-Mead" and n > 5:
            continue
        lo, hi, x0 = np.zeros(n), np.zeros(n), np.zeros(n)
        lib.hs_box(i, ptr(lo), ptr(hi))
        lib.hs_x0(i, ptr(x0))
        bounds = [(None if l <= -INF else l, None if h >= INF else h) for l, h in zip(lo, hi)]
        counts = [0, 0]

        def f(x):
            counts[0] += 1
            x = np.ascontiguousarray(x, dtype=float)
            return lib.hs_f(i, ptr(x))

        def g(x):
            counts[1] += 1
            x = np.ascontiguousarray(x, dtype=float)
            out = np.zeros(n)
            lib.hs_g(i, ptr(x), ptr(out))
            return out

        times = []
        for _ in range(reps):
            counts[0] = counts[1] = 0
            t = time.perf_counter()
            r = minimize(f, x0.copy(), method=method, jac=g if method == "L-BFGS-B" else None, bounds=bounds)
            times.append((time.perf_counter() - t) * 1e3)
        fx = f(r.x)
        counts[0] -= 1
        fstar = lib.hs_optimum(i)
        solved = int(abs(fx - fstar) <= 1e-6 * max(1.0, abs(fstar)))
        print("SciPy-%s\t%s\t%s\t%d\t%d\t%.12g\t%d\t%d\t%.4f\t%s" % (scipy.__version__, method, name, n, solved, fx,
              counts[0], counts[1], statistics.median(times), str(r.message).replace("\t", " ")))


for method in ("SLSQP", "trust-constr") if set_q else ():
    for i in range(lib.hsq_count()):
        name, n, m, lo, hi, x0, cl, cu = q_problem(lib, i)
        if wanted and name not in wanted:
            continue
        counts = [0, 0, 0]

        def f(x):
            counts[0] += 1
            x = np.ascontiguousarray(x, dtype=float)
            return lib.hsq_f(i, ptr(x))

        def g(x):
            counts[1] += 1
            x = np.ascontiguousarray(x, dtype=float)
            out = np.zeros(n)
            lib.hsq_g(i, ptr(x), ptr(out))
            return out

        def c(x):
            counts[2] += 1
            x = np.ascontiguousarray(x, dtype=float)
            out = np.zeros(m)
            lib.hsq_c(i, ptr(x), ptr(out))
            return out

        def jac(x):
            x = np.ascontiguousarray(x, dtype=float)
            out = np.zeros(m * n)
            lib.hsq_j(i, ptr(x), ptr(out))
            return out.reshape(m, n)

        lb = np.where(cl <= -INF, -np.inf, cl)
        ub = np.where(cu >= INF, np.inf, cu)
        bounds = Bounds(np.where(lo <= -INF, -np.inf, lo), np.where(hi >= INF, np.inf, hi))
        if method == "SLSQP":
            constraints = slsqp_constraints(c, jac, lb, ub)
        else:
            constraints = [NonlinearConstraint(c, lb, ub, jac=jac, hess=lambda x, v: np.zeros((n, n)))]
        times = []
        for _ in range(reps):
            counts[:] = [0, 0, 0]
            t = time.perf_counter()
            r = minimize(f, np.clip(x0, bounds.lb, bounds.ub), method=method, jac=g, bounds=bounds,
                         constraints=constraints, options={"maxiter": 1000})
            times.append((time.perf_counter() - t) * 1e3)
        evaluations = list(counts)
        fx = f(r.x)
        cx = c(r.x)
        violation = max([0.0] + list(lb - cx) + list(cx - ub) + list(bounds.lb - r.x) + list(r.x - bounds.ub))
        fstar = lib.hsq_optimum(i)
        solved = int(abs(fx - fstar) <= 1e-6 * max(1.0, abs(fstar)) and violation <= 1e-6)
        print("SciPy-%s\t%s\t%s\t%d\t%d\t%.12g\t%d\t%d\t%.4f\tconstraint evaluations %d; %s"
              % (scipy.__version__, method, name, n, solved, fx, evaluations[0], evaluations[1],
                 statistics.median(times), evaluations[2], str(r.message).replace("\t", " ")))
