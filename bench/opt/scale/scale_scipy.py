"""The peer of scale_anvil: the same bound-constrained problems through SciPy's L-BFGS-B from
the same starts (and the extended Rosenbrock function of independent pairs), printing the same
line:
  n  method  technique  problem  status  evaluations  gradient-evaluations  objective
  projected-gradient  max-rss-kib  seconds
Status 0 is SciPy's success; evaluations count the objective calls (with analytic gradients
each gives the gradient too; with "numerical" SciPy differences the values, as ours does).
scale_scipy.py n [analytic|numerical] [separable|quadratic|rosenbrock|extended] [budget]
where budget, when given and not 0, caps the objective calls (L-BFGS-B's maxfun; with
"numerical" the difference calls count too), as memory_anvil's budget caps ours."""
import resource
import sys
import time

import numpy as np
from scipy.optimize import minimize


def separable(n):
    i = np.arange(n)
    c = np.where(i % 3 == 0, 1.5, np.where(i % 3 == 1, -0.5, i / n))

    def fun(x):
        d = x - c
        return float(np.sum(d * d + 0.1 * d**4)), 2 * d + 0.4 * d**3

    return fun, np.full(n, 0.5), 0.0, 1.0


def quadratic(n):
    b = 5 * np.sin(np.arange(1, n + 1))

    def fun(x):
        ax = 4 * x
        ax[1:] -= x[:-1]
        ax[:-1] -= x[1:]
        return float(0.5 * x @ ax - b @ x), ax - b

    return fun, np.zeros(n), -1.0, 1.0


def rosenbrock(n):
    def fun(x):
        u = x[1:] - x[:-1] ** 2
        v = 1 - x[:-1]
        g = np.zeros(n)
        g[:-1] = -400 * x[:-1] * u - 2 * v
        g[1:] += 200 * u
        return float(np.sum(100 * u * u + v * v)), g

    return fun, np.where(np.arange(n) % 2 == 0, -1.2, 1.0), -2.0, 2.0


def extended(n):
    def fun(x):
        u = x[1:n - n % 2:2] - x[0:n - n % 2:2] ** 2
        v = 1 - x[0:n - n % 2:2]
        g = np.zeros(n)
        g[0:n - n % 2:2] = -400 * x[0:n - n % 2:2] * u - 2 * v
        g[1:n - n % 2:2] = 200 * u
        return float(np.sum(100 * u * u + v * v)), g

    return fun, np.where(np.arange(n) % 2 == 0, -1.2, 1.0), -2.0, 2.0


def main():
    n = int(sys.argv[1])
    numerical = len(sys.argv) > 2 and sys.argv[2] == "numerical"
    name = sys.argv[3] if len(sys.argv) > 3 else "separable"
    budget = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    options = {"maxfun": budget, "maxiter": 10**9} if budget > 0 else {}
    fun, x0, lower, upper = {
        "separable": separable,
        "quadratic": quadratic,
        "rosenbrock": rosenbrock,
        "extended": extended
    }[name](n)
    calls = [0]

    def both(x):
        calls[0] += 1
        return fun(x)

    def value(x):
        calls[0] += 1
        return fun(x)[0]

    bounds = [(lower, upper)] * n
    start = time.perf_counter()
    if numerical:
        r = minimize(value, x0, method="L-BFGS-B", bounds=bounds, options=options)
    else:
        r = minimize(both, x0, jac=True, method="L-BFGS-B", bounds=bounds, options=options)
    seconds = time.perf_counter() - start
    g = fun(r.x)[1]
    blocked = ((r.x <= lower + 1e-8) & (g > 0)) | ((r.x >= upper - 1e-8) & (g < 0))
    pg = float(np.max(np.abs(np.where(blocked, 0.0, g))))
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    gradients = 0 if numerical else calls[0]
    method = "numerical" if numerical else "analytic"
    print(f"{n} {method} L-BFGS-B {name} {0 if r.success else 1} {calls[0]} {gradients} {r.fun:.17g} {pg:.3g} {rss} "
          f"{seconds:.4f}")


main()
