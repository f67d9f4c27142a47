"""The SciPy peer of the mixed-integer linear benchmark: scipy.optimize.milp (HiGHS) on the
instances of MILPInstances.h, loaded from the benchmark's shared library with ctypes.
Prints one line per instance:
  runner  instance  n  optimum  median-ms
python3 milp_scipy.py <libmilp_instances.so> [repetitions] [instance...]"""
import ctypes
import statistics
import sys
import time

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp

P = ctypes.POINTER(ctypes.c_double)
INF = 3.4028234663852886e38
MAX_N, MAX_M = 100, 24

lib = ctypes.CDLL(sys.argv[1])
lib.milp_get.restype = ctypes.c_char_p
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
wanted = set(sys.argv[3:])


def ptr(a):
    return a.ctypes.data_as(P)


for i in range(lib.milp_instances()):
    n, m = ctypes.c_int(), ctypes.c_int()
    f0 = ctypes.c_double()
    c, lo, hi = np.zeros(MAX_N), np.zeros(MAX_N), np.zeros(MAX_N)
    a, rlo, rhi = np.zeros(MAX_N * MAX_M), np.zeros(MAX_M), np.zeros(MAX_M)
    name = lib.milp_get(i, ctypes.byref(n), ctypes.byref(m), ptr(c), ctypes.byref(f0), ptr(a), ptr(lo), ptr(hi),
                        ptr(rlo), ptr(rhi)).decode()
    if wanted and name not in wanted:
        continue
    n, m = n.value, m.value
    c, lo, hi = c[:n], lo[:n], hi[:n]
    A = a[: m * n].reshape(m, n)
    rl = np.where(rlo[:m] <= -INF, -np.inf, rlo[:m])
    ru = np.where(rhi[:m] >= INF, np.inf, rhi[:m])
    times, best = [], None
    for _ in range(reps):
        t0 = time.perf_counter()
        r = milp(c, constraints=LinearConstraint(A, rl, ru), integrality=np.ones(n), bounds=Bounds(lo, hi))
        times.append(1000 * (time.perf_counter() - t0))
        best = r.fun + f0.value if r.success else float("nan")
    print(f"scipy-milp  {name:<11} {n:4d}  {best:.10g}  {statistics.median(times):.3f}")
