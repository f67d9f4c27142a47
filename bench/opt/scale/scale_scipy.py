"""The peer of scale_anvil: the same separable bound-constrained problem through SciPy's
L-BFGS-B from the same start, printing the same line:
  n  method  technique  status  evaluations  gradient-evaluations  objective  max-rss-kib  seconds
Status 0 is SciPy's success; evaluations count the objective calls (each gives the gradient
too). scale_scipy.py n"""
import resource
import sys
import time

import numpy as np
from scipy.optimize import minimize


def main():
    n = int(sys.argv[1])
    i = np.arange(n)
    c = np.where(i % 3 == 0, 1.5, np.where(i % 3 == 1, -0.5, i / n))
    calls = [0]

    def fun(x):
        calls[0] += 1
        d = x - c
        return float(np.sum(d * d + 0.1 * d**4)), 2 * d + 0.4 * d**3

    start = time.perf_counter()
    r = minimize(fun, np.full(n, 0.5), jac=True, method="L-BFGS-B", bounds=[(0.0, 1.0)] * n)
    seconds = time.perf_counter() - start
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{n} analytic L-BFGS-B {0 if r.success else 1} {calls[0]} {calls[0]} {r.fun:.17g} {rss} {seconds:.4f}")


main()
