"""The peers of "noisy N" (see hs_noisy.c): set N with the same deterministic relative
perturbation of 1e-6 on every response, derivatives by finite differences: SciPy's SLSQP
and trust-constr, NLopt's LD_SLSQP (finite-difference gradients) and LN_COBYLA (without).
A run reaches its problem at the first objective evaluation whose exact value is within
1e-4 max(1, |f*|) above f* at a point whose exact constraints are violated by at most 1e-4;
the objective evaluations until then and in all are counted. One line per problem and
method:
  runner  method  problem  n  reached  evaluations-to-reach  evaluations  status  ms
python3 hs_noisy.py <libhs_problems.so> [problem...]"""
import math
import sys
import time

import nlopt
import numpy as np
import scipy
from scipy.optimize import Bounds, NonlinearConstraint, minimize

from hs_ctypes import INF, load, ptr, q_problem, slsqp_constraints

lib = load(sys.argv[1])
wanted = set(sys.argv[2:])
version = "%d.%d.%d" % (nlopt.version_major(), nlopt.version_minor(), nlopt.version_bugfix())


def perturbation(x, j):
    """hs_noisy.c's perturbation of response j at x."""
    s = 0.1 * (j + 1)
    for i, v in enumerate(x):
        s += (i + 1.618) * 12.9898 * float(v)
    s = math.sin(s) * 43758.5453
    return s - math.floor(s) - 0.5


def noisy(r, x, j):
    return r + 1e-6 * max(1.0, abs(r)) * perturbation(x, j)


first_n = lib.hsn_first()
for method in ("SLSQP", "trust-constr", "LD_SLSQP", "LN_COBYLA"):
    for i in range(first_n, lib.hsq_count()):
        name, n, m, lo, hi, x0, cl, cu = q_problem(lib, i)
        if wanted and name not in wanted:
            continue
        fstar = lib.hsq_optimum(i)
        target = fstar + 1e-4 * max(1.0, abs(fstar))
        lb, ub = np.where(cl <= -INF, -np.inf, cl), np.where(cu >= INF, np.inf, cu)
        blo, bhi = np.where(lo <= -INF, -np.inf, lo), np.where(hi >= INF, np.inf, hi)
        state = {"evaluations": 0, "reached": -1}

        def exact_c(x):
            c = np.zeros(m)
            lib.hsq_c(i, ptr(np.ascontiguousarray(x, dtype=float)), ptr(c))
            return c

        def f(x):
            x = np.ascontiguousarray(x, dtype=float)
            value = lib.hsq_f(i, ptr(x))
            state["evaluations"] += 1
            if state["reached"] < 0 and value <= target:
                c = exact_c(x)
                violation = max([0.0] + list(lb - c) + list(c - ub))
                if violation <= 1e-4:
                    state["reached"] = state["evaluations"]
            return noisy(value, x, 0)

        def c(x):
            x = np.ascontiguousarray(x, dtype=float)
            values = exact_c(x)
            return np.array([noisy(values[k], x, k + 1) for k in range(m)])

        status = ""
        t = time.perf_counter()
        start = np.clip(x0, blo, bhi)
        try:
            if method in ("SLSQP", "trust-constr"):
                bounds = Bounds(blo, bhi)
                if method == "SLSQP":
                    constraints = slsqp_constraints(c, None, lb, ub)
                else:
                    constraints = [NonlinearConstraint(c, lb, ub)]
                r = minimize(f, start, method=method, bounds=bounds, constraints=constraints,
                             options={"maxiter": 1000})
                status = str(r.message)
                runner = "SciPy-" + scipy.__version__
            else:
                equal = [k for k in range(m) if cl[k] == cu[k]]
                below = [k for k in range(m) if cl[k] != cu[k] and cl[k] > -INF]
                above = [k for k in range(m) if cl[k] != cu[k] and cu[k] < INF]
                step = 1.4901161193847656e-08

                def gradient(fun, x):
                    base = fun(x)
                    out = np.zeros((np.size(base), n))
                    for k in range(n):
                        y = x.copy()
                        h = step * max(1.0, abs(y[k]))
                        y[k] += h
                        out[:, k] = (np.atleast_1d(fun(y)) - np.atleast_1d(base)) / h
                    return base, out

                def objective(x, grad):
                    if grad.size > 0:
                        value, g = gradient(f, np.array(x, dtype=float))
                        grad[:] = g[0]
                        return float(value)
                    return f(x)

                def rows(picked, sign, offset):
                    def fc(result, x, grad):
                        fun = lambda y: sign * (c(y)[picked] - offset[picked])
                        if grad.size > 0:
                            value, j = gradient(fun, np.array(x, dtype=float))
                            grad[:] = j
                        else:
                            value = fun(x)
                        result[:] = value
                    return fc

                opt = nlopt.opt(getattr(nlopt, method), n)
                opt.set_lower_bounds(blo)
                opt.set_upper_bounds(bhi)
                opt.set_min_objective(objective)
                if equal:
                    opt.add_equality_mconstraint(rows(equal, 1.0, cl), [1e-8] * len(equal))
                if below:
                    opt.add_inequality_mconstraint(rows(below, -1.0, cl), [1e-8] * len(below))
                if above:
                    opt.add_inequality_mconstraint(rows(above, 1.0, cu), [1e-8] * len(above))
                opt.set_xtol_rel(1e-8)
                opt.set_ftol_rel(1e-12)
                opt.set_maxeval(20000)
                opt.optimize(start)
                status = str(opt.last_optimize_result())
                runner = "NLopt-" + version
        except Exception as e:  # a peer's failure is one row of the table
            status = "%s: %s" % (type(e).__name__, e)
            runner = ("SciPy-" + scipy.__version__) if method in ("SLSQP", "trust-constr") else ("NLopt-" + version)
        ms = (time.perf_counter() - t) * 1e3
        print("%s\t%s\t%s\t%d\t%d\t%d\t%d\t%s\t%.3f" % (runner, method, name, n, state["reached"] >= 0, state["reached"],
                                                       state["evaluations"], status.replace("\t", " ")[:60], ms))
