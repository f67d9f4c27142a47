"""The SciPy peer of the mixed-integer nonlinear benchmark: every assignment of the integer
variables in their box, the continuous ones solved by scipy.optimize.minimize (SLSQP,
exact gradients) from the box centre, the best feasible result kept. The instances of
MINLPInstances.h come from the benchmark's shared library through ctypes. Prints one line
per instance:
  runner  instance  n  optimum  evaluations  median-ms
where evaluations count the points whose objective, constraints or gradients were asked
(assignments without continuous variables: one evaluation each).
python3 minlp_scipy.py <libminlp_instances.so> [repetitions] [instance...]"""
import ctypes
import itertools
import statistics
import sys
import time

import numpy as np
from scipy.optimize import minimize

P = ctypes.POINTER(ctypes.c_double)
MAX_N, MAX_M = 8, 3

lib = ctypes.CDLL(sys.argv[1])
lib.minlp_get.restype = ctypes.c_char_p
lib.minlp_objective.restype = ctypes.c_double
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
wanted = set(sys.argv[3:])


def ptr(a):
    return a.ctypes.data_as(P)


def solve(i, n, k, m, lo, hi, rlo, rhi):
    calls = [0]

    def full(y, z):
        x = np.concatenate([np.asarray(z, dtype=float), np.asarray(y, dtype=float)])
        return np.ascontiguousarray(x)

    def f(y, z):
        calls[0] += 1
        return lib.minlp_objective(i, ptr(full(y, z)), None)

    def g(y, z):
        calls[0] += 1
        out = np.zeros(n)
        lib.minlp_objective(i, ptr(full(y, z)), ptr(out))
        return out[k:]

    def rows(y, z, jac):
        calls[0] += 1
        c, J = np.zeros(m), np.zeros(m * n)
        lib.minlp_constraints(i, ptr(full(y, z)), ptr(c), ptr(J))
        return (c, J.reshape(m, n)[:, k:]) if jac else (c, None)

    def ineq(y, z):
        c = rows(y, z, False)[0]
        return np.concatenate([rhi - c, (c - rlo)[np.isfinite(rlo)]])

    def ineq_jac(y, z):
        J = rows(y, z, True)[1]
        return np.vstack([-J, J[np.isfinite(rlo)]])

    best = np.inf
    for z in itertools.product(*[range(int(lo[j]), int(hi[j]) + 1) for j in range(k)]):
        if k == n:
            c = rows([], z, False)[0]
            if np.all(c <= rhi + 1e-9) and np.all(c >= rlo - 1e-9):
                best = min(best, f([], z))
            continue
        y0 = 0.5 * (lo[k:] + hi[k:])
        r = minimize(f, y0, args=(z,), jac=g, method="SLSQP", bounds=list(zip(lo[k:], hi[k:])),
                     constraints=[{"type": "ineq", "fun": ineq, "jac": ineq_jac, "args": (z,)}])
        if r.success and np.all(ineq(r.x, z) >= -1e-7):
            best = min(best, r.fun)
    return best, calls[0]


for i in range(lib.minlp_instances()):
    n, k, m = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    lo, hi, rlo, rhi = np.zeros(MAX_N), np.zeros(MAX_N), np.zeros(MAX_M), np.zeros(MAX_M)
    name = lib.minlp_get(i, ctypes.byref(n), ctypes.byref(k), ctypes.byref(m), ptr(lo), ptr(hi), ptr(rlo),
                         ptr(rhi)).decode()
    if wanted and name not in wanted:
        continue
    n, k, m = n.value, k.value, m.value
    args = (i, n, k, m, lo[:n], hi[:n], rlo[:m], rhi[:m])
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        best, evaluations = solve(*args)
        times.append(1e3 * (time.perf_counter() - t0))
    print(f"scipy-slsqp-enum {name:8s} {n:3d}  {best:.10g}  {evaluations}  {statistics.median(times):.3f}")
