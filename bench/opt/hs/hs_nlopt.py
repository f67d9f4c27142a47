"""The NLopt peer of the Hock-Schittkowski benchmark on sets Q and N: LD_SLSQP, LD_MMA and
AUGLAG over LD_LBFGS with the analytic gradients and Jacobians, LN_COBYLA without, over the functions of HSProblems.h,
loaded from the benchmark's shared library with ctypes. LD_MMA takes no equality
constraints: problems with one are reported unsolved without a run. Each evaluation call
of the objective counts as one value and, when it asks for the gradient, one gradient;
the constraint calls follow in the status column. One line per problem and method, as the
other runners print:
  runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms  status
python3 hs_nlopt.py <libhs_problems.so> [repetitions] [problem...]"""
import statistics
import sys
import time

import nlopt
import numpy as np

from hs_ctypes import INF, load, ptr, q_problem

lib = load(sys.argv[1])
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
wanted = set(sys.argv[3:])
version = "%d.%d.%d" % (nlopt.version_major(), nlopt.version_minor(), nlopt.version_bugfix())
results = {nlopt.SUCCESS: "SUCCESS", nlopt.STOPVAL_REACHED: "STOPVAL_REACHED", nlopt.FTOL_REACHED: "FTOL_REACHED",
           nlopt.XTOL_REACHED: "XTOL_REACHED", nlopt.MAXEVAL_REACHED: "MAXEVAL_REACHED",
           nlopt.MAXTIME_REACHED: "MAXTIME_REACHED"}


for method in ("LD_SLSQP", "LD_MMA", "AUGLAG", "LN_COBYLA"):
    for i in range(lib.hsq_count()):
        name, n, m, lo, hi, x0, cl, cu = q_problem(lib, i)
        if wanted and name not in wanted:
            continue
        lo, hi = np.where(lo <= -INF, -np.inf, lo), np.where(hi >= INF, np.inf, hi)
        equal = [k for k in range(m) if cl[k] == cu[k]]
        below = [k for k in range(m) if cl[k] != cu[k] and cl[k] > -INF]  # cl - c(x) <= 0
        above = [k for k in range(m) if cl[k] != cu[k] and cu[k] < INF]  # c(x) - cu <= 0
        if method == "LD_MMA" and equal:
            print("NLopt-%s\t%s\t%s\t%d\t0\tnan\t0\t0\t0\tequality constraints not supported by the method"
                  % (version, method, name, n))
            continue
        counts = [0, 0, 0]

        def f(x, grad):
            counts[0] += 1
            x = np.ascontiguousarray(x, dtype=float)
            if grad.size > 0:
                counts[1] += 1
                out = np.zeros(n)
                lib.hsq_g(i, ptr(x), ptr(out))
                grad[:] = out
            return lib.hsq_f(i, ptr(x))

        # The rows picked by index, each with the sign and offset that makes it "<= 0".
        def rows(picked, sign, offset):
            def fc(result, x, grad):
                counts[2] += 1
                x = np.ascontiguousarray(x, dtype=float)
                c = np.zeros(m)
                lib.hsq_c(i, ptr(x), ptr(c))
                result[:] = sign * (c[picked] - offset[picked])
                if grad.size > 0:
                    j = np.zeros(m * n)
                    lib.hsq_j(i, ptr(x), ptr(j))
                    grad[:] = sign * j.reshape(m, n)[picked]
            return fc

        times = []
        for _ in range(reps):
            counts[:] = [0, 0, 0]
            opt = nlopt.opt(getattr(nlopt, method), n)
            if method == "AUGLAG":
                local = nlopt.opt(nlopt.LD_LBFGS, n)
                local.set_xtol_rel(1e-10)
                local.set_ftol_rel(1e-14)
                opt.set_local_optimizer(local)
            opt.set_lower_bounds(lo)
            opt.set_upper_bounds(hi)
            opt.set_min_objective(f)
            if equal:
                opt.add_equality_mconstraint(rows(equal, 1.0, cl), [1e-8] * len(equal))
            if below:
                opt.add_inequality_mconstraint(rows(below, -1.0, cl), [1e-8] * len(below))
            if above:
                opt.add_inequality_mconstraint(rows(above, 1.0, cu), [1e-8] * len(above))
            opt.set_xtol_rel(1e-8)
            opt.set_ftol_rel(1e-12)
            opt.set_maxeval(20000)
            t = time.perf_counter()
            try:
                x = opt.optimize(np.clip(x0, lo, hi))
                message = results.get(opt.last_optimize_result(), str(opt.last_optimize_result()))
            except (RuntimeError, ValueError, nlopt.RoundoffLimited) as e:
                x, message = None, "%s: %s" % (type(e).__name__, e)
            times.append((time.perf_counter() - t) * 1e3)
        evaluations = list(counts)
        solved, fx = 0, float("nan")
        if x is not None:
            x = np.ascontiguousarray(x, dtype=float)
            fx = lib.hsq_f(i, ptr(x))
            c = np.zeros(m)
            lib.hsq_c(i, ptr(x), ptr(c))
            lb, ub = np.where(cl <= -INF, -np.inf, cl), np.where(cu >= INF, np.inf, cu)
            violation = max([0.0] + list(lb - c) + list(c - ub) + list(lo - x) + list(x - hi))
            fstar = lib.hsq_optimum(i)
            solved = int(abs(fx - fstar) <= 1e-6 * max(1.0, abs(fstar)) and violation <= 1e-6)
        print("NLopt-%s\t%s\t%s\t%d\t%d\t%.12g\t%d\t%d\t%.4f\tconstraint evaluations %d; %s"
              % (version, method, name, n, solved, fx, evaluations[0], evaluations[1], statistics.median(times),
                 evaluations[2], message.replace("\t", " ")))
