"""The SciPy peer of the Hock-Schittkowski benchmark: scipy.optimize.minimize with L-BFGS-B
(analytic gradients), Powell and Nelder-Mead (bounds only) over the functions of
HSProblems.h, loaded from the benchmark's shared library with ctypes. Prints one line per
problem and method, as the other runners do:
  runner  method  problem  n  solved  f  evaluations  gradient-evaluations  median-ms  status
python3 hs_scipy.py <libhs_problems.so> [repetitions] [problem...]"""
import ctypes
import statistics
import sys
import time

import numpy as np
import scipy
from scipy.optimize import minimize

lib = ctypes.CDLL(sys.argv[1])
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
wanted = set(sys.argv[3:])
P = ctypes.POINTER(ctypes.c_double)
lib.hs_name.restype = ctypes.c_char_p
lib.hs_optimum.restype = ctypes.c_double
lib.hs_f.restype = ctypes.c_double
lib.hs_f.argtypes = [ctypes.c_int, P]
lib.hs_g.argtypes = [ctypes.c_int, P, P]
lib.hs_box.argtypes = [ctypes.c_int, P, P]
lib.hs_x0.argtypes = [ctypes.c_int, P]
INF = 3.4028234663852886e38


def ptr(a):
    return a.ctypes.data_as(P)


for method in ("L-BFGS-B", "Powell", "Nelder-Mead"):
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
