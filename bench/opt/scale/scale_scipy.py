"""The peer of scale_anvil: the same separable bound-constrained problem through SciPy's
L-BFGS-B from the same start, printing the same line:
  n  method  technique  status  evaluations  gradient-evaluations  objective  max-rss-kib  seconds
Status 0 is SciPy's success; evaluations count the objective calls (with analytic gradients
each gives the gradient too; with "numerical" SciPy differences the values, as ours does).
scale_scipy.py n [analytic|numerical]"""
import resource
import sys
import time

import numpy as np
from scipy.optimize import minimize


def main():
    n = int(sys.argv[1])
    numerical = len(sys.argv) > 2 and sys.argv[2] == "numerical"
    i = np.arange(n)
    c = np.where(i % 3 == 0, 1.5, np.where(i % 3 == 1, -0.5, i / n))
    calls = [0]

    def fun(x):
        calls[0] += 1
        d = x - c
        return float(np.sum(d * d + 0.1 * d**4)), 2 * d + 0.4 * d**3

    def value(x):
        calls[0] += 1
        d = x - c
        return float(np.sum(d * d + 0.1 * d**4))

    start = time.perf_counter()
    if numerical:
        r = minimize(value, np.full(n, 0.5), method="L-BFGS-B", bounds=[(0.0, 1.0)] * n)
    else:
        r = minimize(fun, np.full(n, 0.5), jac=True, method="L-BFGS-B", bounds=[(0.0, 1.0)] * n)
    seconds = time.perf_counter() - start
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    gradients = 0 if numerical else calls[0]
    method = "numerical" if numerical else "analytic"
    print(f"{n} {method} L-BFGS-B {0 if r.success else 1} {calls[0]} {gradients} {r.fun:.17g} {rss} {seconds:.4f}")


main()
